// @vitest-environment node
import { afterEach, describe, expect, test } from "vitest";
import { errorAnswer, jsonAnswer, setHostTransport, type HostAnswer, type HostRequest } from "../host";
import { bytesToBase64Url } from "../lib/base64url";
import { hostKeyFile, IdentityKeyHolder, invalidIdentityKeyText, loadOrCreateIdentityKey } from "./identityKey";
import { nodePublicKey } from "./testing/nodeReference";

/** A fake host that answers load_identity_key from `file` and records every save. */
function fakeHost(answer: () => HostAnswer) {
  const saves: { secret: string; public: string }[] = [];
  const calls: string[] = [];
  let loadAnswer = answer;
  let saveAnswer: HostAnswer = jsonAnswer(null);
  setHostTransport({
    async call(request: HostRequest) {
      calls.push(request.command);
      if (request.command === "load_identity_key") return loadAnswer();
      if (request.command === "save_identity_key") {
        saves.push(JSON.parse(request.body as string));
        return saveAnswer;
      }
      return errorAnswer(`unknown command ${request.command}`);
    },
  });
  return {
    saves,
    calls,
    answerLoad: (next: () => HostAnswer) => (loadAnswer = next),
    answerSave: (next: HostAnswer) => (saveAnswer = next),
  };
}

afterEach(() => setHostTransport(null));

const secretText = bytesToBase64Url(Uint8Array.from({ length: 32 }, (_, i) => i + 1));
const publicText = bytesToBase64Url(Uint8Array.from({ length: 32 }, (_, i) => 200 - i));

describe("loading the pair through the host's key file", () => {
  test.each([
    ["two lines of 43 characters", `${secretText}\n${publicText}\n`],
    ["white space around and a third token", `  \r\n${secretText} \t ${publicText}\nextra\n`],
  ])("%s loads as it is, and nothing is saved", async (_name, text) => {
    const host = fakeHost(() => jsonAnswer(text));
    const { pair, created } = await loadOrCreateIdentityKey(hostKeyFile);
    expect(created).toBe(false);
    expect(bytesToBase64Url(pair.secret)).toBe(secretText);
    expect(bytesToBase64Url(pair.public)).toBe(publicText);
    expect(host.saves).toEqual([]);
  });

  test("a single token fails with the format sentence; text that is not base64 fails too", async () => {
    fakeHost(() => jsonAnswer(`${secretText}\n`));
    await expect(loadOrCreateIdentityKey(hostKeyFile)).rejects.toThrow(invalidIdentityKeyText);
    const host = fakeHost(() => jsonAnswer("%%% ***"));
    await expect(loadOrCreateIdentityKey(hostKeyFile)).rejects.toThrow();
    expect(host.saves).toEqual([]);
  });

  test.each([
    ["no file", () => jsonAnswer(null)],
    ["an empty file", () => jsonAnswer("")],
  ])("%s: a new pair is made, saved as two 43-character texts, and returned after the save", async (_name, answer) => {
    const host = fakeHost(answer);
    const { pair, created } = await loadOrCreateIdentityKey(hostKeyFile);
    expect(created).toBe(true);
    expect(host.calls).toEqual(["load_identity_key", "save_identity_key"]);
    expect(host.saves).toEqual([{ secret: bytesToBase64Url(pair.secret), public: bytesToBase64Url(pair.public) }]);
    expect(host.saves[0]!.secret).toHaveLength(43);
    // The public half is X25519 of the secret, as an independent implementation computes it.
    expect(pair.public).toEqual(nodePublicKey(pair.secret));
  });

  test.each([
    ["an unreadable file", "Permission denied (os error 13)"],
    ["another account's protected file", "stream did not contain valid UTF-8"],
  ])("%s fails with the host's text and never replaces the pair", async (_name, hostText) => {
    const host = fakeHost(() => errorAnswer(hostText));
    const failure = await loadOrCreateIdentityKey(hostKeyFile).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(hostText);
    expect(host.saves).toEqual([]);
  });

  test("a failed save fails the load; the next attempt makes a new pair again", async () => {
    const host = fakeHost(() => jsonAnswer(null));
    host.answerSave(errorAnswer("无法访问系统密钥环，身份密钥未保存"));
    const holder = new IdentityKeyHolder(hostKeyFile);
    await expect(holder.getIdentityKey()).rejects.toThrow("无法访问系统密钥环，身份密钥未保存");
    host.answerSave(jsonAnswer(null));
    const pair = await holder.getIdentityKey();
    expect(host.saves).toHaveLength(2);
    expect(host.saves[0]!.secret).not.toBe(host.saves[1]!.secret);
    expect(bytesToBase64Url(pair.secret)).toBe(host.saves[1]!.secret);
  });
});

describe("one pair per page", () => {
  test("concurrent callers share one load; a failed load is dropped and the next call loads afresh", async () => {
    const host = fakeHost(() => errorAnswer("Permission denied (os error 13)"));
    const holder = new IdentityKeyHolder(hostKeyFile);
    const [a, b] = await Promise.allSettled([holder.getIdentityKey(), holder.getIdentityKey()]);
    expect(a.status).toBe("rejected");
    expect(b.status).toBe("rejected");
    expect(host.calls).toEqual(["load_identity_key"]);

    host.answerLoad(() => jsonAnswer(`${secretText}\n${publicText}\n`));
    const [c, d] = await Promise.all([holder.getIdentityKey(), holder.getIdentityKey()]);
    expect(c).toBe(d);
    expect(await holder.getIdentityKey()).toBe(c);
    expect(host.calls).toEqual(["load_identity_key", "load_identity_key"]);
  });
});
