import { StrictMode } from "react";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, onTestFinished, test, vi } from "vitest";
import { ApiError, type AuthSession, type LoginRequest } from "../service/api";
import type { PowChallenge } from "../crypto/pow";

vi.mock("../service/api", async (original) => ({
  ...(await original<typeof import("../service/api")>()),
  login: vi.fn(),
  logout: vi.fn(),
  refreshSession: vi.fn(),
  clearTokens: vi.fn(),
}));
vi.mock("../crypto/pow", async (original) => ({
  ...(await original<typeof import("../crypto/pow")>()),
  fetchPowChallenge: vi.fn(),
  solveProofOfWork: vi.fn(async (challenge: PowChallenge) => ({ challengeId: challenge.challengeId, nonce: 7 })),
}));
vi.mock("../crypto/device", () => ({
  startDeviceKeySession: vi.fn(async () => {
    throw new Error("the host is not reachable here");
  }),
  endDeviceKeySession: vi.fn(),
}));
vi.mock("../service/device", () => ({
  deviceName: vi.fn(async () => "Linux (box)"),
  nativeDeviceId: vi.fn(() => "dev-local"),
  signInPlatform: vi.fn(() => "LINUX"),
}));

import * as api from "../service/api";
import { rememberedPassword } from "../crypto/password";
import * as pow from "../crypto/pow";
import * as deviceKeys from "../crypto/device";
import { AppRoot, loadSignedInScreens, sessionRefreshMs, signedInDocumentClass } from "./AppRoot";
import { installFakeService } from "./testing/fakeService";

// The page loads the signed-in screens after its first paint, well before a
// sign-in; here they are loaded up front (a test below signs in before they come).
beforeAll(async () => {
  await loadSignedInScreens();
}, 60_000);

// The page's requests go to an empty fake service, never to a real address.
beforeEach(() => {
  installFakeService();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const login = vi.mocked(api.login);
const logout = vi.mocked(api.logout);
const refreshSession = vi.mocked(api.refreshSession);
const clearTokens = vi.mocked(api.clearTokens);
const fetchPowChallenge = vi.mocked(pow.fetchPowChallenge);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** Challenges handed out in order; each is answered when the test says so. */
let challenges: Array<ReturnType<typeof deferred<PowChallenge>>>;
const challenge = (id: string): PowChallenge => ({ algorithm: "sha256", payload: "p", challengeId: id, difficulty: 1 });

function session(id = "ses-1"): AuthSession {
  return {
    sessionId: id,
    deviceId: "dev-1",
    user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
  };
}

beforeEach(() => {
  for (const mock of [login, logout, refreshSession, clearTokens]) mock.mockReset();
  challenges = [];
  fetchPowChallenge.mockImplementation(() => {
    const next = deferred<PowChallenge>();
    challenges.push(next);
    return next.promise;
  });
  sessionStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

async function answerChallenge(index: number, id = `c${index}`) {
  await act(async () => challenges[index]!.resolve(challenge(id)));
}

const submitButton = () => document.querySelector<HTMLButtonElement>(".login-submit")!;
const errorLine = () => screen.getAllByRole("alert").find((el) => el.classList.contains("login-error"))!;
const proofLine = () => document.querySelector(".login-pow")!;

async function fillAndSubmit(number: string, password: string) {
  fireEvent.change(screen.getByPlaceholderText("请输入你的号码"), { target: { value: number } });
  fireEvent.change(screen.getByPlaceholderText("请输入密码"), { target: { value: password } });
  await act(async () => {
    fireEvent.submit(submitButton().form!);
  });
}

/**
 * Sign-out sits in the settings and asks first: opens them, presses the row
 * and returns the confirmation's button. jsdom draws no open state for a
 * modal dialog: its content is outside the accessibility tree.
 */
async function signOutButton(): Promise<HTMLElement> {
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "设置" })));
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "退出登录", hidden: true })));
  const confirm = screen.getAllByRole("button", { name: "退出登录", hidden: true }).at(-1)!;
  expect(confirm.closest(".ui-confirm")).toBeTruthy();
  return confirm;
}

/**
 * From here on the service answers every request with the status `statusOf`
 * gives for its path (the host's own calls still reach the fake). The token
 * the test sets is forgotten afterwards.
 */
function answerService(statusOf: (path: string) => number) {
  const host = globalThis.fetch;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (!url.startsWith(`${api.apiBaseUrl}/`)) return host(input, init);
      const status = statusOf(url.slice(api.apiBaseUrl.length));
      return Response.json({ error: status === 401 ? "unauthorized" : "internal" }, { status });
    }),
  );
  onTestFinished(() => api.serviceClient.clearTokens());
}

async function signedIn() {
  render(<AppRoot platform="desktop" />);
  await answerChallenge(0);
  login.mockResolvedValueOnce(session());
  await fillAndSubmit("10001", "pw");
  expect(screen.getByText("林舟")).toBeTruthy();
}

describe("sign-in page", () => {
  test("the proof of work line and the submit button follow the proof state", async () => {
    render(<AppRoot platform="desktop" />);
    expect(proofLine().textContent).toBe("安全验证中，请稍候…");
    expect(submitButton().disabled).toBe(true);
    expect(submitButton().textContent).toBe("继续");
    await act(async () => challenges[0]!.reject(new TypeError("Failed to fetch")));
    expect(proofLine().textContent).toBe("安全验证失败");
    expect(submitButton().disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重新验证" })));
    expect(challenges).toHaveLength(2);
    expect(proofLine().textContent).toBe("安全验证中，请稍候…");
    await answerChallenge(1);
    expect(proofLine().textContent).toBe("已通过安全验证");
    expect(submitButton().disabled).toBe(false);
  });

  test("a challenge the service never answers ends in the failed state with its retry after 30 s", async () => {
    vi.useFakeTimers();
    const actual = await vi.importActual<typeof import("../crypto/pow")>("../crypto/pow");
    fetchPowChallenge.mockImplementationOnce(actual.fetchPowChallenge);
    vi.stubGlobal(
      "fetch",
      vi.fn(() => new Promise<Response>(() => {})),
    );
    try {
      render(<AppRoot platform="desktop" />);
      await act(async () => vi.advanceTimersByTimeAsync(29_999));
      expect(proofLine().textContent).toBe("安全验证中，请稍候…");
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(proofLine().textContent).toBe("安全验证失败");
      expect(submitButton().disabled).toBe(true);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "重新验证" })));
      await answerChallenge(0);
      expect(proofLine().textContent).toBe("已通过安全验证");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test("the form's own checks: lengths, required fields, numeric keyboard, password completion", () => {
    render(<AppRoot platform="desktop" />);
    const number = screen.getByLabelText("号码") as HTMLInputElement;
    const password = screen.getByLabelText("密码") as HTMLInputElement;
    expect([number.required, number.minLength, number.maxLength, number.inputMode]).toEqual([true, 3, 11, "numeric"]);
    expect([password.type, password.required, password.maxLength, password.autocomplete]).toEqual([
      "password",
      true,
      100,
      "current-password",
    ]);
    expect(errorLine().textContent).toBe("");
    expect(errorLine().classList.contains("login-error-empty")).toBe(true);
  });

  test("a sign-in sends the values, keeps the proof line passed while it waits, clears the fields and the lock marker, and shows who is signed in", async () => {
    render(<AppRoot platform="desktop" />);
    await answerChallenge(0, "chal-A");
    sessionStorage.setItem("vemora:password-lock-state:u1", "1");
    let answer!: (s: AuthSession) => void;
    login.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await fillAndSubmit("  10001 ", " secret ");
    expect(submitButton().textContent).toBe("正在验证…");
    expect(rememberedPassword()).toBe(" secret ");
    expect(submitButton().disabled).toBe(true);
    // The solution on its way passed its check: the line stays proven until the answer.
    expect(proofLine().textContent).toBe("已通过安全验证");
    expect(proofLine().classList.contains("login-pow-ready")).toBe(true);
    expect(login).toHaveBeenCalledWith<[LoginRequest]>({
      accountNumber: "10001",
      password: " secret ",
      deviceName: "Linux (box)",
      platform: "LINUX",
      deviceId: "dev-local",
      pow: { challengeId: "chal-A", nonce: 7 },
    });
    await act(async () => answer(session()));
    expect(sessionStorage.getItem("vemora:password-lock-state:u1")).toBeNull();
    expect(document.querySelector(".app-shell.authenticated")).toBeTruthy();
    expect(screen.getByText("林舟")).toBeTruthy();
    expect(document.querySelector(".desktop-titlebar")).toBeTruthy();
    // The device keys start in the background; their failure leaves the session alone.
    expect(vi.mocked(deviceKeys.startDeviceKeySession)).toHaveBeenCalledWith({ userId: "u1", deviceId: "dev-1" });
  });

  test.each([
    [new ApiError(400, "invalid_credentials"), "号码或密码错误，请确认输入无误"],
    [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
    [new ApiError(500, "internal_error"), "登录失败：无法连接服务端或服务端发生错误"],
    [new ApiError(502, "HTTP_502"), "登录失败：无法连接服务端或服务端发生错误"],
    [new TypeError("Failed to fetch"), "登录失败：无法连接服务端或服务端发生错误"],
  ])("a failed sign-in (%s) shows its text, keeps the fields and solves anew", async (failure, text) => {
    render(<AppRoot platform="desktop" />);
    await answerChallenge(0, "first");
    login.mockRejectedValueOnce(failure);
    await fillAndSubmit("10001", "wrong");
    expect(errorLine().textContent).toBe(text);
    expect((screen.getByLabelText("号码") as HTMLInputElement).value).toBe("10001");
    expect((screen.getByLabelText("密码") as HTMLInputElement).value).toBe("wrong");
    expect(challenges).toHaveLength(2);
    expect(submitButton().disabled).toBe(true);
    await answerChallenge(1, "second");
    login.mockRejectedValueOnce(new ApiError(400, "invalid_credentials"));
    await fillAndSubmit("10001", "wrong");
    expect(login.mock.calls.map(([request]) => request.pow?.challengeId)).toEqual(["first", "second"]);
  });

  test("a proof the service refuses (its challenge went stale) is solved anew and the same press signs in", async () => {
    render(<AppRoot platform="desktop" />);
    await answerChallenge(0, "stale");
    login.mockRejectedValueOnce(new ApiError(400, "pow_insufficient"));
    login.mockResolvedValueOnce(session());
    await fillAndSubmit("10001", "pw");
    // Still the one press: the page fetches a fresh challenge by itself.
    expect(submitButton().textContent).toBe("正在验证…");
    await answerChallenge(1, "fresh");
    expect(screen.getByText("林舟")).toBeTruthy();
    expect(login.mock.calls.map(([request]) => [request.pow?.challengeId, request.password])).toEqual([
      ["stale", "pw"],
      ["fresh", "pw"],
    ]);
  });

  test("a proof refused again with a fresh challenge shows its text, keeps the fields and solves anew", async () => {
    render(<AppRoot platform="desktop" />);
    await answerChallenge(0, "first");
    login.mockRejectedValueOnce(new ApiError(400, "pow_insufficient"));
    login.mockRejectedValueOnce(new ApiError(400, "pow_insufficient"));
    await fillAndSubmit("10001", "wrong");
    await answerChallenge(1, "second");
    expect(errorLine().textContent).toBe("安全验证未通过，已重新计算，请再次登录");
    expect((screen.getByLabelText("密码") as HTMLInputElement).value).toBe("wrong");
    expect(challenges).toHaveLength(3);
    expect(submitButton().disabled).toBe(true);
    await answerChallenge(2, "third");
    expect(submitButton().disabled).toBe(false);
    expect(login.mock.calls.map(([request]) => request.pow?.challengeId)).toEqual(["first", "second"]);
  });

  test("a held solution is replaced before its challenge expires, so a sign-in after a while sends a live one", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    render(<AppRoot platform="desktop" />);
    await act(async () =>
      challenges[0]!.resolve({ ...challenge("early"), expiresAt: new Date(Date.now() + 300_000).toISOString() }),
    );
    expect(proofLine().textContent).toBe("已通过安全验证");
    await act(async () => vi.advanceTimersByTimeAsync(269_000));
    expect(challenges).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(challenges).toHaveLength(2);
    expect(proofLine().textContent).toBe("安全验证中，请稍候…");
    await act(async () =>
      challenges[1]!.resolve({ ...challenge("renewed"), expiresAt: new Date(Date.now() + 300_000).toISOString() }),
    );
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    login.mockResolvedValueOnce(session());
    await fillAndSubmit("10001", "pw");
    expect(login.mock.calls.map(([request]) => request.pow?.challengeId)).toEqual(["renewed"]);
    expect(screen.getByText("林舟")).toBeTruthy();
  });

  test("an older solve that ends late never replaces a newer one", async () => {
    render(
      <StrictMode>
        <AppRoot platform="desktop" />
      </StrictMode>,
    );
    // The double effect asked twice; the newer challenge is answered first.
    expect(challenges).toHaveLength(2);
    await answerChallenge(1, "newer");
    await answerChallenge(0, "older");
    login.mockRejectedValueOnce(new ApiError(400, "invalid_credentials"));
    await fillAndSubmit("10001", "pw");
    expect(login.mock.calls[0]![0].pow?.challengeId).toBe("newer");
    // The solve after the failure is the newest; a late answer to the spent one changes nothing.
    await answerChallenge(2, "third");
    expect(submitButton().disabled).toBe(false);
  });

  test("a press while the proof is still solving is refused on the spot", async () => {
    render(<AppRoot platform="desktop" />);
    await fillAndSubmit("10001", "pw");
    expect(errorLine().textContent).toBe("安全验证中，请稍候再试");
    expect(login).not.toHaveBeenCalled();
  });
});

describe("session life", () => {
  test("sign-out ends the session even when its request fails and solves anew", async () => {
    await signedIn();
    logout.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    sessionStorage.setItem("vemora:password-lock-state:u1", "1");
    const signOutNow = await signOutButton();
    await act(async () => fireEvent.click(signOutNow));
    expect(clearTokens).toHaveBeenCalled();
    expect(sessionStorage.getItem("vemora:password-lock-state:u1")).toBeNull();
    expect(document.querySelector(".login-page")).toBeTruthy();
    expect(vi.mocked(deviceKeys.endDeviceKeySession)).toHaveBeenCalled();
    expect(challenges).toHaveLength(2);
    expect(proofLine().textContent).toBe("安全验证中，请稍候…");
  });

  test("every 12 minutes the session is refreshed; a refusal signs out and solves anew, since a solution is never sent twice", async () => {
    vi.useFakeTimers();
    await signedIn();
    refreshSession.mockResolvedValueOnce({ ...session(), user: { ...session().user, displayName: "林舟二" } });
    await act(async () => vi.advanceTimersByTimeAsync(sessionRefreshMs - 1));
    expect(refreshSession).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(refreshSession).toHaveBeenCalledTimes(1);
    expect(screen.getByText("林舟二")).toBeTruthy();
    // Other failures are ignored until the next tick.
    refreshSession.mockRejectedValueOnce(new ApiError(502, "HTTP_502"));
    await act(async () => vi.advanceTimersByTimeAsync(sessionRefreshMs));
    expect(screen.getByText("林舟二")).toBeTruthy();
    refreshSession.mockRejectedValueOnce(new ApiError(401, "unauthorized"));
    sessionStorage.setItem("vemora:password-lock-state:u1", "1");
    await act(async () => vi.advanceTimersByTimeAsync(sessionRefreshMs));
    expect(clearTokens).toHaveBeenCalled();
    expect(sessionStorage.getItem("vemora:password-lock-state:u1")).toBeNull();
    expect(document.querySelector(".login-page")).toBeTruthy();
    expect(logout).not.toHaveBeenCalled();
    // The solution that signed in was sent once already; the service may refuse
    // a repeat, so the form solves a new one rather than offer the spent one.
    expect(challenges).toHaveLength(2);
    await answerChallenge(1, "after-refusal");
    login.mockResolvedValueOnce(session("ses-2"));
    await fillAndSubmit("10001", "pw");
    expect(login.mock.calls.map(([request]) => request.pow?.challengeId)).toEqual(["c0", "after-refusal"]);
    // Thirty-six minutes of a signed-in page (its polls included): a busy machine needs more than the default time.
  }, 30_000);

  test("a refresh refused with 403 signs out at once", async () => {
    vi.useFakeTimers();
    await signedIn();
    refreshSession.mockRejectedValueOnce(new ApiError(403, "device_revoked"));
    await act(async () => vi.advanceTimersByTimeAsync(sessionRefreshMs));
    expect(clearTokens).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".login-page")).toBeTruthy();
    expect(logout).not.toHaveBeenCalled();
    // Twelve minutes of a signed-in page, its polls included.
  }, 30_000);

  test("a refresh refused on the way of any request ends the session at once, not at the next tick", async () => {
    await signedIn();
    sessionStorage.setItem("vemora:password-lock-state:u1", "locked");
    // Every token expired: each request and the refresh itself meet 401.
    answerService(() => 401);
    api.serviceClient.setAccessToken("expired");
    await act(async () => {
      await api.serviceClient.request("/conversations").catch(() => {});
    });
    expect(document.querySelector(".login-page")).toBeTruthy();
    expect(document.querySelector(".app-shell.authenticated")).toBeNull();
    expect(clearTokens).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem("vemora:password-lock-state:u1")).toBeNull();
    expect(logout).not.toHaveBeenCalled();
    expect(refreshSession).not.toHaveBeenCalled();
  });

  test("a refresh that fails without a refusal leaves the session alone", async () => {
    await signedIn();
    answerService((path) => (path === "/auth/refresh" ? 500 : 401));
    api.serviceClient.setAccessToken("expired");
    await act(async () => {
      await api.serviceClient.request("/conversations").catch(() => {});
    });
    expect(document.querySelector(".app-shell.authenticated")).toBeTruthy();
    expect(clearTokens).not.toHaveBeenCalled();
  });

  test("a second press of sign-out while the first runs sends nothing more", async () => {
    await signedIn();
    const answered = deferred<void>();
    logout.mockReturnValueOnce(answered.promise);
    const button = await signOutButton();
    await act(async () => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    await act(async () => answered.resolve());
    expect(logout).toHaveBeenCalledTimes(1);
    expect(clearTokens).not.toHaveBeenCalled();
    expect(document.querySelector(".login-page")).toBeTruthy();
    // The next session signs out as usual.
    await answerChallenge(1);
    login.mockResolvedValueOnce(session("ses-2"));
    await fillAndSubmit("10001", "pw");
    logout.mockResolvedValueOnce(undefined);
    const signOutNow = await signOutButton();
    await act(async () => fireEvent.click(signOutNow));
    expect(logout).toHaveBeenCalledTimes(2);
  });

  test("while signed in the document and its body do not scroll", async () => {
    const marked = () =>
      [document.documentElement, document.body].map((e) => e.classList.contains(signedInDocumentClass));
    render(<AppRoot platform="desktop" />);
    expect(marked()).toEqual([false, false]);
    await answerChallenge(0);
    login.mockResolvedValueOnce(session());
    await fillAndSubmit("10001", "pw");
    expect(marked()).toEqual([true, true]);
    logout.mockResolvedValueOnce(undefined);
    const signOutNow = await signOutButton();
    await act(async () => fireEvent.click(signOutNow));
    expect(marked()).toEqual([false, false]);
  });

  test("a refresh that answers after sign-out is dropped", async () => {
    vi.useFakeTimers();
    await signedIn();
    const late = deferred<AuthSession>();
    refreshSession.mockReturnValueOnce(late.promise);
    await act(async () => vi.advanceTimersByTimeAsync(sessionRefreshMs));
    logout.mockResolvedValueOnce(undefined);
    const signOutNow = await signOutButton();
    await act(async () => fireEvent.click(signOutNow));
    await act(async () => late.resolve(session("ses-late")));
    expect(document.querySelector(".login-page")).toBeTruthy();
    expect(document.querySelector(".app-shell.authenticated")).toBeNull();
  }, 30_000);
});
