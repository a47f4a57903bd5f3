import { afterEach, describe, expect, test, vi } from "vitest";
import { apiBaseUrl } from "./api";
import { sendFileMessage, sendTextMessage } from "./endpoints";

// The bodies as they leave the client: the stand-in takes a missing key and a
// null alike, so only the request itself shows which one was sent.

afterEach(() => vi.unstubAllGlobals());

/** Runs `send` against a fetch that answers a stored message; the request's URL, method and parsed body. */
async function sentBody(send: () => Promise<unknown>) {
  const fetchMock = vi.fn(
    async (_url: string, _init: RequestInit) =>
      new Response(JSON.stringify({ message: { id: "m1", conversationId: "c1", seq: "1", text: "你好" } }), {
        headers: { "Content-Type": "application/json" },
      }),
  );
  vi.stubGlobal("fetch", fetchMock);
  await send();
  expect(fetchMock).toHaveBeenCalledTimes(1);
  const [url, init] = fetchMock.mock.calls[0]!;
  expect(typeof init.body).toBe("string");
  return { url, method: init.method, body: JSON.parse(init.body as string) as Record<string, unknown> };
}

describe("message bodies", () => {
  test.each([
    [
      "a text without a quote",
      () => sendTextMessage("c1", { clientMessageId: "cm", text: "你好" }),
      { clientMessageId: "cm", text: "你好" },
    ],
    [
      "a text whose quote is null",
      () => sendTextMessage("c1", { clientMessageId: "cm", text: "你好", quoteMessageId: null }),
      { clientMessageId: "cm", text: "你好" },
    ],
    [
      "a quoting text",
      () => sendTextMessage("c1", { clientMessageId: "cm", text: "你好", quoteMessageId: "q1" }),
      { clientMessageId: "cm", text: "你好", quoteMessageId: "q1" },
    ],
    [
      "a file that is not voice",
      () => sendFileMessage("c1", { clientMessageId: "cm", fileId: "f1" }),
      { clientMessageId: "cm", fileId: "f1" },
    ],
    [
      "a file without a quote or a duration",
      () =>
        sendFileMessage("c1", {
          clientMessageId: "cm",
          fileId: "f1",
          quoteMessageId: null,
          voiceDurationMs: undefined,
        }),
      { clientMessageId: "cm", fileId: "f1" },
    ],
    [
      "a quoting voice message",
      () => sendFileMessage("c1", { clientMessageId: "cm", fileId: "f1", quoteMessageId: "q1", voiceDurationMs: 3200 }),
      { clientMessageId: "cm", quoteMessageId: "q1", fileId: "f1", voiceDurationMs: 3200 },
    ],
  ])("%s sends exactly its keys", async (_case, send, expected) => {
    const { url, method, body } = await sentBody(send);
    expect(url).toBe(`${apiBaseUrl}/conversations/c1/messages`);
    expect(method).toBe("POST");
    expect(Object.keys(body)).toEqual(Object.keys(expected));
    expect(body).toStrictEqual(expected);
  });
});
