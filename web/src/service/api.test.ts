import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  ApiError,
  RequestTimeoutError,
  ServiceClient,
  TokenStore,
  apiBaseUrl,
  crossOriginApi,
  resolveApiBaseUrl,
  setAccessToken,
  type ServiceClientDeps,
} from "./api";
import { errorText } from "../lib/errorText";

interface Call {
  path: string;
  method: string;
  authorization: string | null;
  credentials: RequestCredentials | undefined;
  contentType: string | null;
  body: unknown;
}

type Handler = (call: Call) => Response | Promise<Response>;

let calls: Call[];
let handler: Handler;
/** The timers the client started and has not cancelled, fired by the test at will. */
let timers: Map<number, { ms: number; fire: () => void }>;
let waits: number[];
let client: ServiceClient;

function json(status: number, body?: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status });
}

function serve(next: Handler) {
  handler = next;
}

const fakeFetch: ServiceClientDeps["fetch"] = async (url, init) => {
  const headers = new Headers(init.headers);
  const call: Call = {
    path: url.slice(apiBaseUrl.length),
    method: init.method ?? "GET",
    authorization: headers.get("Authorization"),
    credentials: init.credentials,
    contentType: headers.get("Content-Type"),
    body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
  };
  calls.push(call);
  return handler(call);
};

function newClient(deps: Partial<ServiceClientDeps> = {}): ServiceClient {
  let nextTimer = 0;
  return new ServiceClient({
    fetch: fakeFetch,
    wait: async (ms) => void waits.push(ms),
    startTimer: (ms, fire) => {
      const id = ++nextTimer;
      timers.set(id, { ms, fire });
      return () => timers.delete(id);
    },
    credentials: () => "same-origin",
    ...deps,
  });
}

/** Signs `client` in with the given tokens, then forgets the sign-in's request. */
async function signIn(accessToken: string, refreshToken?: string, user = "u1") {
  serve(() => json(200, { ...session, user: { ...session.user, id: user }, accessToken, refreshToken }));
  await client.login({ accountNumber: "1", password: "p", deviceName: "n", platform: "LINUX" });
  calls = [];
}

/** A request answered only when the test says so. */
function held() {
  let answer!: (response: Response) => void;
  const response = new Promise<Response>((resolve) => (answer = resolve));
  return { response, answer };
}

const session = {
  sessionId: "ses-1",
  deviceId: "dev-1",
  user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
};

beforeEach(() => {
  calls = [];
  timers = new Map();
  waits = [];
  handler = () => json(500);
  client = newClient();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("service address", () => {
  test.each([
    ["http://127.0.0.1:47800/api/v1", "http://127.0.0.1:47800/api/v1"],
    ["http://127.0.0.1:47800/api/v1///", "http://127.0.0.1:47800/api/v1"],
    ["https://chat.example/api/v1/", "https://chat.example/api/v1"],
    // The setting is the full address: nothing is added to it.
    ["https://chat.example/api", "https://chat.example/api"],
    ["https://chat.example/msg/v2", "https://chat.example/msg/v2"],
    ["http://127.0.0.1:47800", "http://127.0.0.1:47800"],
    ["", "/api/v1"],
  ])("%s", (setting, expected) => {
    expect(resolveApiBaseUrl(setting)).toBe(expected);
  });

  test.each([
    ["", "http://127.0.0.1:47800/api/v1"],
    ["https://chat.example/api", "https://chat.example/api"],
  ])("the build setting %j gives the API address %s", async (setting, expected) => {
    vi.stubEnv("VITE_VEMORA_API_BASE", setting);
    vi.resetModules();
    try {
      expect((await import("./api")).apiBaseUrl).toBe(expected);
    } finally {
      vi.unstubAllEnvs();
      vi.resetModules();
    }
  });

  test("cross origin only when the API's origin differs from the page's", () => {
    expect(crossOriginApi("http://127.0.0.1:47800/api/v1", "vemora://app/index.html")).toBe(true);
    expect(crossOriginApi("/api/v1", "http://127.0.0.1:5173/")).toBe(false);
    expect(crossOriginApi("http://[bad", "http://127.0.0.1/")).toBe(false);
  });
});

describe("the 401 rule", () => {
  const denied = (body?: unknown) => json(401, body);
  test.each([
    {
      name: "an authenticated request refreshes once and repeats with the new token",
      token: "old",
      authenticated: true,
      first: () => denied(),
      repeat: () => json(200, { ok: true }),
      result: { ok: true },
      paths: ["/x", "/auth/refresh", "/x"],
    },
    {
      name: "a request without the token is never refreshed",
      token: "old",
      authenticated: false,
      first: () => denied({ error: "unauthorized" }),
      error: [401, "unauthorized"],
      paths: ["/x"],
    },
    {
      name: "no token held: fails at once",
      token: null,
      authenticated: true,
      first: () => denied(),
      error: [401, "HTTP_401"],
      paths: ["/x"],
    },
    {
      name: "a 401 on the repeat fails without a second refresh",
      token: "old",
      authenticated: true,
      first: () => denied(),
      repeat: () => denied({ error: "session_revoked" }),
      error: [401, "session_revoked"],
      paths: ["/x", "/auth/refresh", "/x"],
    },
    {
      name: "other statuses fail with the body's code or HTTP_ and the status",
      token: "old",
      authenticated: true,
      first: () => new Response("<html>bad gateway</html>", { status: 502 }),
      error: [502, "HTTP_502"],
      paths: ["/x"],
    },
    {
      name: "an error that is not text is not a code",
      token: "old",
      authenticated: true,
      first: () => json(400, { error: 7 }),
      error: [400, "HTTP_400"],
      paths: ["/x"],
    },
  ])("$name", async ({ token, authenticated, first, repeat, result, error, paths }) => {
    if (token) client.setAccessToken(token);
    let seen = 0;
    serve((call) => {
      if (call.path === "/auth/refresh") return json(200, { ...session, accessToken: "new", refreshToken: "r2" });
      seen += 1;
      return seen === 1 ? first() : repeat!();
    });
    const request = client.request("/x", { authenticated });
    if (error) {
      await expect(request).rejects.toMatchObject({ status: error[0], code: error[1], message: error[1] });
      await expect(request).rejects.toBeInstanceOf(ApiError);
    } else {
      await expect(request).resolves.toEqual(result);
      expect(calls.at(-1)!.authorization).toBe("Bearer new");
    }
    expect(calls.map((c) => c.path)).toEqual(paths);
    expect(calls[0]!.authorization).toBe(authenticated && token ? `Bearer ${token}` : null);
  });

  test("a refused refresh fails the request with the refresh's own error and leaves the tokens", async () => {
    client.setAccessToken("old");
    serve((call) => (call.path === "/auth/refresh" ? json(401, { error: "refresh_expired" }) : json(401)));
    await expect(client.request("/x")).rejects.toMatchObject({ status: 401, code: "refresh_expired" });
    expect(client.accessToken).toBe("old");
  });

  test("ten requests meeting 401 together share one refresh and each repeats with the new token", async () => {
    client.setAccessToken("old");
    let releaseRefresh!: () => void;
    const refreshGate = new Promise<void>((resolve) => (releaseRefresh = resolve));
    serve(async (call) => {
      if (call.path === "/auth/refresh") {
        await refreshGate;
        return json(200, { ...session, accessToken: "new", refreshToken: "r2" });
      }
      return call.authorization === "Bearer new" ? json(200, { path: call.path }) : json(401);
    });
    const requests = Array.from({ length: 10 }, (_, i) => client.request(`/r${i}`));
    await vi.waitFor(() => expect(calls.filter((c) => c.path !== "/auth/refresh")).toHaveLength(10));
    releaseRefresh();
    const answers = await Promise.all(requests);
    expect(answers).toEqual(Array.from({ length: 10 }, (_, i) => ({ path: `/r${i}` })));
    expect(calls.filter((c) => c.path === "/auth/refresh")).toHaveLength(1);
    const repeats = calls.slice(-10);
    expect(repeats.every((c) => c.authorization === "Bearer new")).toBe(true);
    // A later 401 starts a new refresh.
    client.setAccessToken("stale");
    await client.request("/later");
    expect(calls.filter((c) => c.path === "/auth/refresh")).toHaveLength(2);
  });

  test("request form: method, JSON body, credentials; empty and 204 answers read as null", async () => {
    serve((call) => (call.path === "/empty" ? json(200) : new Response(null, { status: 204 })));
    await expect(client.request("/empty")).resolves.toBeNull();
    await expect(client.request("/none", { method: "POST", body: { a: 1 }, sendCookies: false })).resolves.toBeNull();
    expect(calls[0]).toMatchObject({ method: "GET", contentType: null, body: undefined, authorization: null });
    expect(calls[0]!.credentials).toBe("same-origin");
    expect(calls[1]).toMatchObject({
      method: "POST",
      contentType: "application/json",
      body: { a: 1 },
      credentials: "omit",
    });
  });
});

describe("an answer read by the caller's own reader", () => {
  const reader = () => vi.fn(async (response: Response) => ({ read: await response.text() }));
  test.each([
    { name: "a success is read by it", answers: [() => json(200, { a: 1 })], result: { read: '{"a":1}' }, reads: 1 },
    {
      name: "a refusal's code is read as JSON, not by it",
      answers: [() => json(409, { error: "conflict" })],
      error: [409, "conflict"],
      reads: 0,
    },
    {
      name: "a 401 refreshes and the repeat's success is read by it",
      answers: [() => json(401), () => json(200, [2])],
      result: { read: "[2]" },
      reads: 1,
    },
  ])("$name", async ({ answers, result, error, reads }) => {
    client.setAccessToken("old");
    let seen = 0;
    serve((call) =>
      call.path === "/auth/refresh"
        ? json(200, { ...session, accessToken: "new", refreshToken: "r2" })
        : answers[seen++]!(),
    );
    const readAnswer = reader();
    const request = client.request("/conversations", { readAnswer });
    if (error) await expect(request).rejects.toMatchObject({ status: error[0], code: error[1] });
    else await expect(request).resolves.toEqual(result);
    expect(readAnswer).toHaveBeenCalledTimes(reads);
    expect(calls.at(-1)!.authorization).toBe(seen > 1 ? "Bearer new" : "Bearer old");
  });

  test("its reading is under the request's deadline, and its failure is the request's", async () => {
    serve(() => json(200, {}));
    const pending = client.request("/conversations", { readAnswer: () => new Promise(() => {}) });
    await vi.waitFor(() => expect(timers.size).toBe(1));
    [...timers.values()][0]!.fire();
    await expect(pending).rejects.toBeInstanceOf(RequestTimeoutError);
    const broken = new Error("unreadable");
    await expect(client.request("/conversations", { readAnswer: () => Promise.reject(broken) })).rejects.toBe(broken);
    expect(timers.size).toBe(0);
  });
});

test.each([
  ["a JSON request", () => client.request("/conversations")],
  ["the sign-in challenge", () => client.fetchPowChallenge()],
])(
  "%s that cannot reach the service fails with the webview's own error, read as a network failure",
  async (_name, send) => {
    // Any wording: the webview's own (WebKit says "Load failed") or one nobody has met yet.
    const failure = new TypeError("the connection went away");
    serve(() => Promise.reject(failure));
    const error = await send().catch((e: unknown) => e);
    expect(error).toBe(failure);
    expect(errorText(error, "操作失败")).toBe("网络连接失败，请检查网络后重试");
  },
);

describe("session operations", () => {
  test("login sends the sign-in values, keeps the tokens in memory and returns the session without them", async () => {
    serve(() => json(200, { ...session, accessToken: "a1", refreshToken: "r1" }));
    const answer = await client.login({
      accountNumber: "10001",
      password: " pw ",
      deviceName: "Linux (box)",
      platform: "LINUX",
      deviceId: "d-1",
      pow: { challengeId: "c1", nonce: 42 },
    });
    expect(answer).toEqual(session);
    expect(client).toMatchObject({ accessToken: "a1", nativeRefreshToken: "r1" });
    expect(calls[0]).toMatchObject({
      path: "/auth/login",
      method: "POST",
      authorization: null,
      body: {
        accountNumber: "10001",
        password: " pw ",
        deviceName: "Linux (box)",
        platform: "LINUX",
        clientKind: "NATIVE",
        deviceId: "d-1",
        pow: { challengeId: "c1", nonce: 42 },
      },
    });
    expect(Object.keys(calls[0]!.body as object)).toEqual([
      "accountNumber",
      "password",
      "deviceName",
      "platform",
      "clientKind",
      "deviceId",
      "pow",
    ]);
    expect(localStorage.length + sessionStorage.length).toBe(0);
  });

  test("login without device id or solution leaves both keys out", async () => {
    serve(() => json(200, { ...session, accessToken: "a1" }));
    await client.login({ accountNumber: "1", password: "p", deviceName: "n", platform: "WEB" });
    expect(calls[0]!.body).toEqual({
      accountNumber: "1",
      password: "p",
      deviceName: "n",
      platform: "WEB",
      clientKind: "WEB",
    });
    expect(client.nativeRefreshToken).toBeNull();
  });

  test("refresh with the native token rotates it; without one it asks with cookies", async () => {
    await signIn("a1", "r1");
    serve(() => json(200, { ...session, accessToken: "a2", refreshToken: "r2" }));
    await expect(client.refreshSession()).resolves.toEqual(session);
    expect(calls[0]).toMatchObject({
      path: "/auth/refresh",
      body: { refreshToken: "r1" },
      credentials: "omit",
      authorization: null,
    });
    expect(client).toMatchObject({ accessToken: "a2", nativeRefreshToken: "r2" });
    client.clearTokens();
    await client.refreshSession();
    expect(calls[1]!.body).toEqual({});
    expect(calls[1]!.credentials).not.toBe("omit");
  });

  test("refresh_raced is tried three times, waiting 250 ms then 500 ms", async () => {
    serve(() => json(409, { error: "refresh_raced" }));
    await expect(client.refreshSession()).rejects.toMatchObject({ code: "refresh_raced" });
    expect(calls).toHaveLength(3);
    expect(waits).toEqual([250, 500]);
  });

  test("a raced refresh that then succeeds returns the session; other errors are not retried", async () => {
    let n = 0;
    serve(() => (++n === 1 ? json(409, { error: "refresh_raced" }) : json(200, { ...session, accessToken: "a3" })));
    await expect(client.refreshSession()).resolves.toEqual(session);
    expect(client.accessToken).toBe("a3");
    calls = [];
    serve(() => json(401, { error: "unauthorized" }));
    await expect(client.refreshSession()).rejects.toMatchObject({ status: 401 });
    expect(calls).toHaveLength(1);
  });

  test("a refresh answered after sign-out never brings the tokens back", async () => {
    await signIn("a1", "r1");
    let answer!: () => void;
    serve((call) => {
      if (call.path === "/auth/logout") return new Response(null, { status: 204 });
      return new Promise<Response>((resolve) => {
        answer = () => resolve(json(200, { ...session, accessToken: "late", refreshToken: "late-r" }));
      });
    });
    const refresh = client.refreshSession();
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    await client.logout();
    answer();
    await expect(refresh).rejects.toMatchObject({ status: 401 });
    expect(client).toMatchObject({ accessToken: null, nativeRefreshToken: null });
  });

  test.each([
    { name: "native token: bearer, no cookies", refresh: "r1", authorization: "Bearer a1", credentials: "omit" },
    { name: "no native token: cookies, no bearer", refresh: null, authorization: null, credentials: undefined },
  ])(
    "logout clears the tokens even when its request fails ($name)",
    async ({ refresh, authorization, credentials }) => {
      await signIn("a1", refresh ?? undefined);
      serve(() => json(500, { error: "internal_error" }));
      await expect(client.logout()).rejects.toMatchObject({ code: "internal_error" });
      expect(client).toMatchObject({ accessToken: null, nativeRefreshToken: null });
      expect(calls[0]).toMatchObject({ path: "/auth/logout", method: "POST", authorization, body: undefined });
      if (credentials) expect(calls[0]!.credentials).toBe(credentials);
      else expect(calls[0]!.credentials).not.toBe("omit");
    },
  );

  test("logout clears the tokens when the network fails", async () => {
    await signIn("a1");
    serve(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(client.logout()).rejects.toThrow("Failed to fetch");
    expect(client.accessToken).toBeNull();
  });
});

describe("a refused refresh is announced", () => {
  test.each([
    ["401 to the refresh", () => json(401, { error: "unauthorized" }), true],
    ["403 to the refresh", () => json(403, { error: "device_revoked" }), true],
    ["a server error", () => json(500), false],
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch")), false],
    ["refresh_raced three times", () => json(409, { error: "refresh_raced" }), false],
  ] as Array<[string, Handler, boolean]>)("%s", async (_name, answer, announced) => {
    await signIn("a1", "r1");
    const heard = vi.fn();
    client.onRefreshRefused(heard);
    serve(answer);
    await expect(client.refreshSession()).rejects.toBeTruthy();
    expect(heard).toHaveBeenCalledTimes(announced ? 1 : 0);
  });

  test("a refusal that lands after the session ended, or after unsubscribing, is not heard", async () => {
    await signIn("a1", "r1");
    const heard = vi.fn();
    const stop = client.onRefreshRefused(heard);
    const late = held();
    serve(() => late.response);
    const refresh = client.refreshSession();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    client.clearTokens();
    late.answer(json(401, { error: "unauthorized" }));
    await expect(refresh).rejects.toMatchObject({ status: 401 });
    expect(heard).not.toHaveBeenCalled();

    await signIn("b1", "s1");
    stop();
    serve(() => json(401, { error: "unauthorized" }));
    await expect(client.refreshSession()).rejects.toMatchObject({ status: 401 });
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("a session's refresh stays in its session", () => {
  test("a refresh still running at sign-out is not joined by the next user's 401s and ticks", async () => {
    await signIn("a1", "r1");
    const stale = held();
    serve(() => stale.response);
    const oldRefresh = client.refreshSession();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    serve(() => new Response(null, { status: 204 }));
    await client.logout();

    await signIn("b1", "s1", "u2");
    serve((call) => {
      if (call.path === "/auth/refresh") return json(200, { ...session, accessToken: "b2", refreshToken: "s2" });
      return call.authorization === "Bearer b2" ? json(200, { ok: true }) : json(401);
    });
    // The new user's request meets 401 and the 12-minute tick fires meanwhile: both get a refresh of their own.
    const [answer, tick] = await Promise.all([client.request("/x"), client.refreshSession()]);
    expect(answer).toEqual({ ok: true });
    expect(tick).toEqual(session);
    expect(calls.filter((c) => c.path === "/auth/refresh").map((c) => c.body)).toEqual([{ refreshToken: "s1" }]);

    // The old refresh settling late fails its own callers and leaves the new session alone.
    stale.answer(json(200, { ...session, accessToken: "late", refreshToken: "late-r" }));
    await expect(oldRefresh).rejects.toMatchObject({ status: 401 });
    expect(client).toMatchObject({ accessToken: "b2", nativeRefreshToken: "s2" });
  });

  test("a new sign-in forgets a running refresh even without a sign-out in between", async () => {
    await signIn("a1", "r1");
    serve(() => held().response);
    const never = client.refreshSession();
    never.catch(() => {});
    await signIn("b1", "s1", "u2");
    serve(() => json(200, { ...session, accessToken: "b2", refreshToken: "s2" }));
    await expect(client.refreshSession()).resolves.toEqual(session);
    expect(client.accessToken).toBe("b2");
  });

  test("a refresh the service never answers is ended by the timeout, and the next one starts anew", async () => {
    let signal: AbortSignal | null | undefined;
    client = newClient({
      requestTimeoutMs: 5000,
      fetch: async (url, init) => ((signal = init.signal), fakeFetch(url, init)),
    });
    await signIn("a1", "r1");
    serve(() => held().response);
    const refresh = client.refreshSession();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    const [timer] = [...timers.values()];
    expect(timer!.ms).toBe(5000);
    timer!.fire();
    await expect(refresh).rejects.toBeInstanceOf(RequestTimeoutError);
    expect(signal!.aborted).toBe(true);

    serve(() => json(200, { ...session, accessToken: "a2" }));
    await expect(client.refreshSession()).resolves.toEqual(session);
    // An answered request leaves no timer behind.
    expect(timers.size).toBe(0);
  });

  test("every request has the deadline: unanswered, or with a body that never ends, it fails and is aborted", async () => {
    const signals: AbortSignal[] = [];
    // As the platform's fetch: an abort rejects with the signal's reason.
    const abortable: ServiceClientDeps["fetch"] = (url, init) => {
      const signal = init.signal!;
      signals.push(signal);
      return new Promise((resolve, reject) => {
        signal.addEventListener("abort", () => reject(signal.reason as Error));
        fakeFetch(url, init).then(resolve, reject);
      });
    };
    client = newClient({ fetch: abortable });
    client.setAccessToken("a1");
    const endless = () =>
      new Response(new ReadableStream({ start: (c) => c.enqueue(new TextEncoder().encode('{"messages":[')) }), {
        status: 200,
      });
    for (const [path, answer] of [
      ["/conversations/c1/read", () => held().response],
      ["/conversations/c1/messages?afterSeq=0&limit=50", endless],
    ] as const) {
      serve(answer);
      const pending = client.request(path, { method: "POST", body: {} });
      await vi.waitFor(() => expect(timers.size).toBe(1));
      const [timer] = [...timers.values()];
      expect(timer!.ms).toBe(30_000);
      timer!.fire();
      await expect(pending).rejects.toThrow(`the service did not answer ${path.split("?")[0]} in time`);
      expect(signals.at(-1)!.aborted).toBe(true);
    }
    // A caller's own abort is still the platform's abort error.
    serve(() => held().response);
    const caller = new AbortController();
    const aborted = client.request("/conversations", { signal: caller.signal });
    await vi.waitFor(() => expect(calls).toHaveLength(3));
    caller.abort();
    await expect(aborted).rejects.toMatchObject({ name: "AbortError" });
    expect(signals.at(-1)!.aborted).toBe(true);

    serve(() => json(200, { conversations: [] }));
    await expect(client.request("/conversations")).resolves.toEqual({ conversations: [] });
    expect(timers.size).toBe(0);
  });

  test("sign-in and sign-out requests have the same deadline", async () => {
    serve(() => held().response);
    const signingIn = client.login({ accountNumber: "1", password: "p", deviceName: "n", platform: "LINUX" });
    await vi.waitFor(() => expect(timers.size).toBe(1));
    [...timers.values()][0]!.fire();
    await expect(signingIn).rejects.toBeInstanceOf(RequestTimeoutError);
    client.setAccessToken("a1");
    const signingOut = client.logout();
    await vi.waitFor(() => expect(timers.size).toBe(1));
    [...timers.values()][0]!.fire();
    await expect(signingOut).rejects.toBeInstanceOf(RequestTimeoutError);
    expect(client.accessToken).toBeNull();
  });
});

test("the module's functions and TokenStore act on the page's one client", () => {
  setAccessToken("t1");
  expect(TokenStore.currentAccessToken()).toBe("t1");
  expect(TokenStore.accessToken).toBe("t1");
  TokenStore.clearTokens();
  expect(TokenStore.accessToken).toBeNull();
  expect(TokenStore.nativeRefreshToken).toBeNull();
});
