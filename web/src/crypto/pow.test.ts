import { createHash } from "node:crypto";
import { afterEach, describe, expect, test, vi } from "vitest";
import { apiBaseUrl } from "../service/api";
import { fetchPowChallenge, leadingZeroBits, solveProofOfWork } from "./pow";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const digestOf = (payload: string, nonce: number) =>
  new Uint8Array(createHash("sha256").update(`${payload}:${nonce}`, "utf8").digest());

describe("leadingZeroBits", () => {
  test.each([
    [[0x80], 0],
    [[0x01], 7],
    [[0x00, 0x00, 0x1f], 19],
    [[0x00, 0x40, 0x00], 9],
    [[0x00, 0x00, 0x00, 0x00], 32],
    [new Array(32).fill(0), 256],
  ])("%j has %d", (bytes, bits) => {
    expect(leadingZeroBits(Uint8Array.from(bytes))).toBe(bits);
  });
});

describe("solveProofOfWork", () => {
  test("difficulty 0 is met by nonce 0", async () => {
    await expect(
      solveProofOfWork({ algorithm: "sha256", payload: "p", challengeId: "c", difficulty: 0 }),
    ).resolves.toEqual({
      challengeId: "c",
      nonce: 0,
    });
  });

  test.each(["vemora-signin:0a1b2c", "签到:αβγ", ""])(
    "finds the first nonce meeting difficulty 10 by an independent SHA-256 (payload %j)",
    async (payload) => {
      const { nonce } = await solveProofOfWork({ algorithm: "sha256", payload, challengeId: "c9", difficulty: 10 });
      expect(leadingZeroBits(digestOf(payload, nonce))).toBeGreaterThanOrEqual(10);
      for (let earlier = 0; earlier < nonce; earlier += 1) {
        expect(leadingZeroBits(digestOf(payload, earlier))).toBeLessThan(10);
      }
      // Past 9 the decimal text grows by a digit: the search must hash "10", not reuse a shorter buffer.
      expect(nonce).toBeGreaterThan(9);
    },
  );

  test.each(["SHA256", "", "blake3"])("algorithm %j is refused without hashing", async (algorithm) => {
    await expect(solveProofOfWork({ algorithm, payload: "p", challengeId: "c", difficulty: 0 })).rejects.toThrow(
      "unsupported_pow_algorithm",
    );
  });

  test("yields to the page between batches", async () => {
    vi.useFakeTimers();
    let done = false;
    // Difficulty beyond reach within a few batches: the search waits on its 0 ms timer.
    void solveProofOfWork({ algorithm: "sha256", payload: "p", challengeId: "c", difficulty: 64 }).then(
      () => (done = true),
    );
    await Promise.resolve();
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(1);
    expect(done).toBe(false);
    vi.clearAllTimers();
  });
});

test("fetchPowChallenge posts {} without a token and rejects a failed status with HTTP_ and the status", async () => {
  const fetchMock = vi.fn(
    async () => new Response(JSON.stringify({ algorithm: "sha256", payload: "p", challengeId: "c", difficulty: 8 })),
  );
  vi.stubGlobal("fetch", fetchMock);
  await expect(fetchPowChallenge()).resolves.toMatchObject({ challengeId: "c", difficulty: 8 });
  const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
  expect(url).toBe(`${apiBaseUrl}/auth/pow/challenge`);
  expect(init).toMatchObject({ method: "POST", body: "{}", headers: { "Content-Type": "application/json" } });
  expect(new Headers(init.headers).has("Authorization")).toBe(false);
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response("busy", { status: 503 })),
  );
  await expect(fetchPowChallenge()).rejects.toThrow("HTTP_503");
});

test("a challenge that never answers is given up after 30 s, its request aborted", async () => {
  vi.useFakeTimers();
  let signal: AbortSignal | null | undefined;
  vi.stubGlobal(
    "fetch",
    vi.fn((_url: string, init: RequestInit) => {
      signal = init.signal;
      return new Promise<Response>(() => {});
    }),
  );
  const outcome = fetchPowChallenge().then(
    () => "answered",
    (failure: Error) => failure.name,
  );
  await vi.advanceTimersByTimeAsync(29_999);
  expect(signal?.aborted).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  expect(await outcome).toBe("TimeoutError");
  expect(signal?.aborted).toBe(true);
});
