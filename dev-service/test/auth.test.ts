import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { leadingZeroBits, powDigest, solvePow } from "../src/pow.ts";
import type { RunningService } from "../src/service.ts";
import { PASSWORD, call, loginBody, signIn, solvedPow, startTestService } from "./helpers.ts";

test("leading zero bits count whole zero bytes and the zero bits above the first set bit", () => {
  const cases: [number[], number][] = [
    [[0x80, 0, 0], 0],
    [[0x00, 0x00, 0x1f], 19],
    [[0x01], 7],
    [[0x00, 0x40], 9],
    [new Array(32).fill(0), 256],
  ];
  for (const [bytes, bits] of cases) assert.equal(leadingZeroBits(new Uint8Array(bytes)), bits, `${bytes}`);
});

test("the proof-of-work input is UTF-8 payload, a colon and the decimal nonce", () => {
  const payload = "挑战-α";
  const nonce = solvePow(payload, 8);
  assert.ok(leadingZeroBits(powDigest(payload, nonce)) >= 8);
  // The same digest as hashing the bytes by hand.
  const manual = createHash("sha256")
    .update(Buffer.concat([Buffer.from(payload, "utf8"), Buffer.from(`:${nonce}`)]))
    .digest();
  assert.deepEqual(Buffer.from(powDigest(payload, nonce)), manual);
});

describe("sign-in", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService({ powDifficulty: 10, attemptLimit: 3 });
  });
  after(() => svc.close());

  test("a challenge names sha256, its payload, an id and the difficulty", async () => {
    const reply = await call(svc, "POST", "/auth/pow/challenge", { body: {} });
    assert.equal(reply.status, 200);
    assert.equal(reply.json.algorithm, "sha256");
    assert.equal(reply.json.difficulty, 10);
    assert.equal(typeof reply.json.payload, "string");
    assert.equal(typeof reply.json.challengeId, "string");
  });

  test("a solved challenge signs in once; the same solution is refused after", async () => {
    const pow = await solvedPow(svc);
    const first = await call(svc, "POST", "/auth/login", { body: loginBody("10001", pow) });
    assert.equal(first.status, 200);
    assert.equal(first.json.user.accountNumber, "10001");
    assert.equal(first.json.user.displayName, "林舟");
    for (const key of ["accessToken", "refreshToken", "sessionId", "deviceId"])
      assert.equal(typeof first.json[key], "string", key);
    const again = await call(svc, "POST", "/auth/login", { body: loginBody("10001", pow) });
    assert.deepEqual([again.status, again.json.error], [400, "pow_insufficient"]);
  });

  test("proofs that do not meet the challenge are refused with pow_insufficient", async () => {
    const challenge = (await call(svc, "POST", "/auth/pow/challenge", { body: {} })).json;
    let bad = 0;
    while (leadingZeroBits(powDigest(challenge.payload, bad)) >= challenge.difficulty) bad++;
    const expired = await call(svc, "POST", "/auth/pow/challenge", { body: {} });
    const expiredPow = {
      challengeId: expired.json.challengeId,
      nonce: solvePow(expired.json.payload, expired.json.difficulty),
    };
    svc.clock.advance(svc.core.options.powTtlMs);
    const cases: [string, unknown][] = [
      ["no proof", undefined],
      ["unknown challenge", { challengeId: "nope", nonce: 0 }],
      ["nonce too weak", { challengeId: challenge.challengeId, nonce: bad }],
      ["expired challenge", expiredPow],
      ["nonce as text", { challengeId: (await solvedPow(svc)).challengeId, nonce: "0" }],
    ];
    for (const [name, pow] of cases) {
      const reply = await call(svc, "POST", "/auth/login", { body: loginBody("10001", pow) });
      assert.deepEqual([reply.status, reply.json.error], [400, "pow_insufficient"], name);
    }
  });

  test("wrong credentials are an ordinary refusal (400), and repeated failures are rate limited", async () => {
    for (const [number, password] of [
      ["10002", "wrong"],
      ["99999", PASSWORD],
    ]) {
      const reply = await call(svc, "POST", "/auth/login", {
        body: loginBody(number!, await solvedPow(svc), password),
      });
      assert.deepEqual([reply.status, reply.json.error], [400, "invalid_credentials"]);
    }
    for (let i = 0; i < 2; i++)
      await call(svc, "POST", "/auth/login", { body: loginBody("10002", await solvedPow(svc), "wrong") });
    const limited = await call(svc, "POST", "/auth/login", { body: loginBody("10002", await solvedPow(svc)) });
    assert.deepEqual([limited.status, limited.json.error], [429, "rate_limited"]);
    svc.clock.advance(svc.core.options.attemptWindowMs);
    assert.equal(
      (await call(svc, "POST", "/auth/login", { body: loginBody("10002", await solvedPow(svc)) })).status,
      200,
    );
  });

  test("the device id the client sends is kept; one of another user is not taken over", async () => {
    const mine = await signIn(svc, "10003", { deviceId: "install-3" });
    assert.equal(mine.deviceId, "install-3");
    assert.equal((await signIn(svc, "10003", { deviceId: "install-3" })).deviceId, "install-3");
    assert.notEqual((await signIn(svc, "10001", { deviceId: "install-3" })).deviceId, "install-3");
  });
});

describe("tokens", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService();
  });
  after(() => svc.close());

  test("refresh rotates both tokens; the old refresh and access tokens stop working", async () => {
    const s = await signIn(svc, "10001");
    const refreshed = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } });
    assert.equal(refreshed.status, 200);
    assert.equal(refreshed.json.sessionId, s.sessionId);
    assert.notEqual(refreshed.json.refreshToken, s.refreshToken);
    assert.notEqual(refreshed.json.accessToken, s.accessToken);
    assert.equal((await call(svc, "GET", "/contacts", { token: s.accessToken })).status, 401);
    assert.equal((await call(svc, "GET", "/contacts", { token: refreshed.json.accessToken })).status, 200);
    const next = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: refreshed.json.refreshToken } });
    assert.equal(next.status, 200);
    // Long after its rotation the replaced token is simply unknown.
    svc.clock.advance(svc.core.options.refreshRaceGraceMs);
    const reused = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } });
    assert.deepEqual([reused.status, reused.json.error], [401, "unauthorized"]);
  });

  test("a refresh racing a rotation of its session is told refresh_raced for a short while, then 401", async () => {
    const s = await signIn(svc, "10003");
    svc.clock.set(svc.clock.now());
    const winner = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } });
    assert.equal(winner.status, 200);
    const grace = svc.core.options.refreshRaceGraceMs;
    svc.clock.advance(grace - 1);
    const raced = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } });
    assert.deepEqual([raced.status, raced.json.error], [409, "refresh_raced"]);
    // The retry with the winner's token goes through; the loser's token gives nothing.
    const retried = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: winner.json.refreshToken } });
    assert.equal(retried.status, 200);
    svc.clock.advance(1);
    const late = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } });
    assert.equal(late.status, 401);
    svc.clock.release();

    // A signed-out session's old token is refused at once, race or not.
    const t = await signIn(svc, "10003");
    const rotated = await call(svc, "POST", "/auth/refresh", { body: { refreshToken: t.refreshToken } });
    assert.equal((await call(svc, "POST", "/auth/logout", { token: rotated.json.accessToken })).status, 204);
    assert.equal((await call(svc, "POST", "/auth/refresh", { body: { refreshToken: t.refreshToken } })).status, 401);
  });

  test("401 only for a missing, unknown or expired token", async () => {
    const s = await signIn(svc, "10002");
    const expired = await signIn(svc, "10002");
    await call(svc, "POST", "/__control/expire-tokens", { body: { user: "10002" } });
    const fresh = await signIn(svc, "10002");
    const cases: [string, Record<string, string>, number][] = [
      ["no header", {}, 401],
      ["not bearer", { Authorization: `Basic ${fresh.token}` }, 401],
      ["unknown token", { Authorization: "Bearer abc" }, 401],
      ["expired token", { Authorization: `Bearer ${expired.token}` }, 401],
      ["valid token", { Authorization: `Bearer ${fresh.token}` }, 200],
    ];
    for (const [name, headers, status] of cases) {
      const reply = await call(svc, "GET", "/contacts", { headers });
      assert.equal(reply.status, status, name);
      if (status === 401) assert.equal(reply.json.error, "unauthorized", name);
    }
    // Ordinary refusals by a signed-in user are never 401.
    const refusals: [string, string, unknown, number][] = [
      ["PUT", "/auth/profile", { displayName: "   ", avatarId: 1 }, 400],
      [
        "PUT",
        "/auth/password",
        { oldPassword: "wrong", newPassword: "secret-2", backups: [], backupSnapshot: [] },
        400,
      ],
      ["GET", "/conversations/nope/messages", undefined, 404],
      ["POST", "/contact-requests/nope/accept", undefined, 404],
      ["GET", "/files/nope", undefined, 404],
    ];
    for (const [method, path, body, status] of refusals) {
      assert.equal((await call(svc, method, path, { token: fresh.token, body })).status, status, `${method} ${path}`);
    }
    assert.ok(s.token);
  });

  test("an expired refresh token is refused with 401", async () => {
    const s = await signIn(svc, "10003");
    await call(svc, "POST", "/__control/expire-tokens", { body: { user: "10003", kind: "refresh" } });
    assert.equal((await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } })).status, 401);
  });

  test("a web client gets its refresh token as a cookie and refreshes with it", async () => {
    const s = await signIn(svc, "10001", { clientKind: "WEB" });
    assert.equal(s.refreshToken, undefined);
    const login = await call(svc, "POST", "/auth/refresh", { body: {} });
    assert.equal(login.status, 401);
    // Take the cookie from a fresh web sign-in.
    const reply = await call(svc, "POST", "/auth/login", {
      body: {
        accountNumber: "10001",
        password: PASSWORD,
        deviceName: "web",
        platform: "WEB",
        clientKind: "WEB",
        pow: await solvedPow(svc),
      },
    });
    const cookie = reply.headers.get("set-cookie")!.split(";")[0]!;
    assert.match(reply.headers.get("set-cookie")!, /HttpOnly/);
    const refreshed = await call(svc, "POST", "/auth/refresh", { body: {}, headers: { Cookie: cookie } });
    assert.equal(refreshed.status, 200);
    assert.equal(refreshed.json.refreshToken, undefined);
    // The replaced cookie, sent by a page that has not seen the rotation yet, lost a race.
    const stale = await call(svc, "POST", "/auth/refresh", { body: {}, headers: { Cookie: cookie } });
    assert.deepEqual([stale.status, stale.json.error], [409, "refresh_raced"]);
    const rotated = refreshed.headers.get("set-cookie")!.split(";")[0]!;
    assert.notEqual(rotated, cookie);
    assert.equal((await call(svc, "POST", "/auth/refresh", { body: {}, headers: { Cookie: rotated } })).status, 200);
  });

  test("logout ends the session: its tokens are refused afterwards", async () => {
    const s = await signIn(svc, "10001");
    assert.equal((await call(svc, "POST", "/auth/logout", { token: s.token })).status, 204);
    assert.equal((await call(svc, "GET", "/contacts", { token: s.token })).status, 401);
    assert.equal((await call(svc, "POST", "/auth/refresh", { body: { refreshToken: s.refreshToken } })).status, 401);
  });
});

describe("profile and password", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService();
  });
  after(() => svc.close());

  test("the profile takes a trimmed name and an avatar 1..31", async () => {
    const s = await signIn(svc, "10001");
    const saved = await call(svc, "PUT", "/auth/profile", {
      token: s.token,
      body: { displayName: "  林舟二号 ", avatarId: 31 },
    });
    assert.deepEqual([saved.status, saved.json], [200, { displayName: "林舟二号", avatarId: 31 }]);
    for (const body of [
      { displayName: "", avatarId: 1 },
      { displayName: "x", avatarId: 0 },
      { displayName: "x", avatarId: 32 },
      { avatarId: 1 },
    ]) {
      assert.equal(
        (await call(svc, "PUT", "/auth/profile", { token: s.token, body })).status,
        400,
        JSON.stringify(body),
      );
    }
    const lookup = await call(svc, "GET", "/users/lookup?number=10001", { token: (await signIn(svc, "10002")).token });
    assert.equal(lookup.json.user.displayName, "林舟二号");
  });

  test("a password change checks the old password, the new one and the backup snapshot", async () => {
    const s = await signIn(svc, "10003");
    const b64 = (n: number, fill: number) => Buffer.alloc(n, fill).toString("base64url");
    const backup = { version: 1, salt: b64(16, 1), nonce: b64(12, 2), ciphertext: b64(48, 3) };
    assert.equal((await call(svc, "PUT", "/devices/key-backup", { token: s.token, body: backup })).status, 204);
    const renewed = {
      deviceId: s.deviceId,
      previousCiphertext: backup.ciphertext,
      salt: b64(16, 4),
      nonce: b64(12, 5),
      ciphertext: b64(48, 6),
    };
    const snapshot = [{ deviceId: s.deviceId, ciphertext: backup.ciphertext }];
    const change = (body: Record<string, unknown>) =>
      call(svc, "PUT", "/auth/password", {
        token: s.token,
        body: {
          oldPassword: PASSWORD,
          newPassword: "new-secret",
          backups: [renewed],
          backupSnapshot: snapshot,
          ...body,
        },
      });
    const cases: [string, Record<string, unknown>, number, string][] = [
      ["wrong old password", { oldPassword: "nope" }, 400, "incorrect_password"],
      ["new too short", { newPassword: "12345" }, 400, "invalid_new_password"],
      ["new too long", { newPassword: "x".repeat(33) }, 400, "invalid_new_password"],
      ["new equals old", { newPassword: PASSWORD }, 400, "invalid_new_password"],
      ["only spaces", { newPassword: "       " }, 400, "invalid_new_password"],
      ["stale snapshot", { backupSnapshot: [{ deviceId: s.deviceId, ciphertext: b64(48, 9) }] }, 409, "backup_changed"],
      ["snapshot misses a backup", { backupSnapshot: [] }, 409, "backup_changed"],
      [
        "stale previous ciphertext",
        { backups: [{ ...renewed, previousCiphertext: b64(48, 9) }] },
        409,
        "backup_changed",
      ],
    ];
    for (const [name, body, status, code] of cases) {
      const reply = await change(body);
      assert.deepEqual([reply.status, reply.json?.error], [status, code], name);
    }
    assert.equal((await change({})).status, 204);
    const backups = await call(svc, "GET", "/devices/key-backups", { token: s.token });
    assert.deepEqual(backups.json.backups, [
      { deviceId: s.deviceId, version: 1, salt: renewed.salt, nonce: renewed.nonce, ciphertext: renewed.ciphertext },
    ]);
    const held = (await call(svc, "GET", "/__control/devices")).json.devices.find(
      (d: { id: string }) => d.id === s.deviceId,
    );
    assert.deepEqual(held.backup, {
      version: 1,
      salt: renewed.salt,
      nonce: renewed.nonce,
      ciphertext: renewed.ciphertext,
    });
    await assert.rejects(signIn(svc, "10003"));
    assert.ok(await signIn(svc, "10003", { password: "new-secret" }));
  });
});
