import { apiBase } from "./config";

/** The service's API prefix under its address. */
export const apiPrefix = "/api/v1";

/**
 * The absolute API address: the build's service address with every trailing
 * "/" removed and the API prefix added when the address does not end in it
 * already. A build without a setting talks to the page's own origin.
 */
export function resolveApiBaseUrl(setting: string): string {
  const trimmed = setting.trim().replace(/\/+$/, "");
  if (trimmed === "") return apiPrefix;
  return trimmed.endsWith(apiPrefix) ? trimmed : `${trimmed}${apiPrefix}`;
}

export const apiBaseUrl: string = resolveApiBaseUrl(apiBase);

/** True when the API lives on another origin than the page (cookies then need "include"). */
export function crossOriginApi(base: string = apiBaseUrl, pageHref: string = globalThis.location?.href ?? ""): boolean {
  try {
    const page = new URL(pageHref);
    return new URL(base, page).origin !== page.origin;
  } catch {
    return false;
  }
}

export const isCrossOriginApi: boolean = crossOriginApi();

/** Credentials mode for a request that may send cookies. */
export function cookieCredentials(): RequestCredentials {
  return isCrossOriginApi ? "include" : "same-origin";
}

// Counts session ends and new sign-ins, so that a refresh answered after
// either never brings back tokens of a session that is gone.
let tokenEpoch = 0;

/** The signed-in session's tokens, in memory only: never written to any storage. */
export const TokenStore = {
  accessToken: null as string | null,
  /** The refresh token the service gives native clients. */
  nativeRefreshToken: null as string | null,
  setAccessToken(token: string | null): void {
    TokenStore.accessToken = token;
  },
  currentAccessToken(): string | null {
    return TokenStore.accessToken;
  },
  clearTokens(): void {
    tokenEpoch += 1;
    TokenStore.accessToken = null;
    TokenStore.nativeRefreshToken = null;
  },
};

export const setAccessToken = (token: string | null): void => TokenStore.setAccessToken(token);
export const currentAccessToken = (): string | null => TokenStore.currentAccessToken();
export const clearTokens = (): void => TokenStore.clearTokens();

/** A refusal by the service: its `error` code, or "HTTP_" and the status. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string;

  constructor(status: number, code: string) {
    super(code);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
  }
}

export interface ApiRequestOptions {
  method?: string;
  body?: unknown;
  authenticated?: boolean;
  sendCookies?: boolean;
  signal?: AbortSignal;
}

export interface AuthUser {
  id: string;
  accountNumber: string;
  displayName: string;
  avatarId: number;
  [key: string]: unknown;
}

/** The login and refresh answer without its tokens. */
export interface AuthSession {
  sessionId: string;
  deviceId: string;
  user: AuthUser;
  [key: string]: unknown;
}

export interface PowSolution {
  challengeId: string;
  nonce: number;
}

async function readJson(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    return null;
  }
  if (text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function errorCode(status: number, body: unknown): string {
  if (body !== null && typeof body === "object" && !Array.isArray(body)) {
    const code = (body as { error?: unknown }).error;
    if (typeof code === "string") return code;
  }
  return `HTTP_${status}`;
}

async function send(path: string, options: ApiRequestOptions): Promise<Response> {
  const headers: Record<string, string> = {};
  const hasBody = options.body !== undefined;
  if (hasBody) headers["Content-Type"] = "application/json";
  const token = currentAccessToken();
  if (options.authenticated !== false && token) headers.Authorization = `Bearer ${token}`;
  return fetch(`${apiBaseUrl}${path}`, {
    method: options.method ?? "GET",
    signal: options.signal,
    credentials: options.sendCookies === false ? "omit" : cookieCredentials(),
    headers,
    body: hasBody ? JSON.stringify(options.body) : undefined,
  });
}

/**
 * Every JSON request to the service goes through here. A 401 on an
 * authenticated request refreshes the session once (shared with every other
 * request waiting on it) and repeats the request once with the token current
 * after the refresh.
 */
export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  let repeated = false;
  for (;;) {
    const response = await send(path, options);
    const body = await readJson(response);
    if (response.status >= 200 && response.status <= 299) return body as T;
    if (response.status === 401 && !repeated && options.authenticated !== false && currentAccessToken()) {
      await refreshSession();
      repeated = true;
      continue;
    }
    throw new ApiError(response.status, errorCode(response.status, body));
  }
}

interface TokenAnswer {
  accessToken?: unknown;
  refreshToken?: unknown;
  [key: string]: unknown;
}

function takeTokens(answer: TokenAnswer | null): AuthSession {
  const { accessToken, refreshToken, ...session } = answer ?? {};
  setAccessToken(typeof accessToken === "string" ? accessToken : null);
  TokenStore.nativeRefreshToken = typeof refreshToken === "string" ? refreshToken : null;
  return session as AuthSession;
}

export interface LoginRequest {
  accountNumber: string;
  password: string;
  deviceName: string;
  platform: string;
  deviceId?: string;
  pow?: PowSolution;
}

export async function login(request: LoginRequest): Promise<AuthSession> {
  const body: Record<string, unknown> = {
    accountNumber: request.accountNumber,
    password: request.password,
    deviceName: request.deviceName,
    platform: request.platform,
    clientKind: request.platform === "WEB" ? "WEB" : "NATIVE",
  };
  if (request.deviceId !== undefined) body.deviceId = request.deviceId;
  if (request.pow !== undefined) body.pow = { challengeId: request.pow.challengeId, nonce: request.pow.nonce };
  const answer = await apiRequest<TokenAnswer>("/auth/login", { method: "POST", authenticated: false, body });
  tokenEpoch += 1;
  return takeTokens(answer);
}

/** Waits between attempts of a raced refresh; a seam for tests. */
export const refreshTiming = {
  wait: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
};

const refreshAttempts = 3;
let runningRefresh: Promise<AuthSession> | null = null;

async function refreshOnce(): Promise<AuthSession> {
  const epoch = tokenEpoch;
  for (let attempt = 1; ; attempt += 1) {
    if (epoch !== tokenEpoch) throw new ApiError(401, "unauthorized");
    const refreshToken = TokenStore.nativeRefreshToken;
    try {
      const answer = await apiRequest<TokenAnswer>("/auth/refresh", {
        method: "POST",
        authenticated: false,
        ...(refreshToken ? { body: { refreshToken }, sendCookies: false } : { body: {} }),
      });
      // Signed out (or signed in anew) while the answer was on its way.
      if (epoch !== tokenEpoch) throw new ApiError(401, "unauthorized");
      return takeTokens(answer);
    } catch (error) {
      const raced = error instanceof ApiError && error.code === "refresh_raced";
      if (!raced || attempt >= refreshAttempts) throw error;
      await refreshTiming.wait(250 * attempt);
    }
  }
}

/** One refresh at a time: callers during a running refresh share its result. */
export function refreshSession(): Promise<AuthSession> {
  if (runningRefresh) return runningRefresh;
  const running = refreshOnce().finally(() => {
    if (runningRefresh === running) runningRefresh = null;
  });
  runningRefresh = running;
  return running;
}

/** Ends the session at the service; the tokens are forgotten whatever the answer. */
export async function logout(): Promise<void> {
  try {
    if (TokenStore.nativeRefreshToken) {
      await apiRequest("/auth/logout", { method: "POST", sendCookies: false });
    } else {
      await apiRequest("/auth/logout", { method: "POST", authenticated: false });
    }
  } finally {
    clearTokens();
  }
}
