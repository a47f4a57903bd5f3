import { markNetworkFailure } from "../lib/networkFailure";
import { apiBase } from "./config";

/** The service's API prefix on the page's own origin, for a build without an address. */
export const apiPrefix = "/api/v1";

/**
 * The API address: the build's setting as given, only with every trailing
 * "/" removed (the setting is the full address, prefix included, and is never
 * completed here). A build without a setting talks to the page's own origin.
 */
export function resolveApiBaseUrl(setting: string): string {
  const trimmed = setting.trim().replace(/\/+$/, "");
  return trimmed === "" ? apiPrefix : trimmed;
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
  /**
   * Reads a successful answer's body in place of the JSON read on the page's
   * thread (a refusal's body is read as JSON still, for its code). It runs
   * under the request's deadline.
   */
  readAnswer?: (response: Response) => Promise<unknown>;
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

interface TokenAnswer {
  accessToken?: unknown;
  refreshToken?: unknown;
  [key: string]: unknown;
}

export interface LoginRequest {
  accountNumber: string;
  password: string;
  deviceName: string;
  platform: string;
  deviceId?: string;
  pow?: PowSolution;
}

/** A request the service left unanswered for too long. */
export class RequestTimeoutError extends Error {
  constructor(path: string) {
    super(`the service did not answer ${path.split("?")[0]} in time`);
    this.name = "TimeoutError";
  }
}

/** What the service client needs from its surroundings; tests hand in their own. */
export interface ServiceClientDeps {
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  /** Waits between attempts of a raced refresh. */
  wait: (ms: number) => Promise<void>;
  /** Calls `fire` once after `ms`; answers the function that cancels it. */
  startTimer: (ms: number, fire: () => void) => () => void;
  /**
   * How long one request may go unanswered, its body included. A service that
   * accepts the connection and never answers would otherwise leave the screen
   * that waits for it busy for good.
   */
  requestTimeoutMs: number;
  baseUrl: string;
  credentials: () => RequestCredentials;
}

const defaultDeps: ServiceClientDeps = {
  // Looked up at each call, so a page (or test) that replaces fetch is heard.
  fetch: (url, init) => globalThis.fetch(url, init),
  wait: (ms) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  startTimer: (ms, fire) => {
    const timer = setTimeout(fire, ms);
    return () => clearTimeout(timer);
  },
  requestTimeoutMs: 30_000,
  baseUrl: apiBaseUrl,
  credentials: cookieCredentials,
};

/**
 * The signed-in session's tokens, in memory only (never written to any
 * storage), with the epoch that tells one session from the next and the
 * refresh running for the current one. Each field changes only through the
 * methods here, and every start or end of a session forgets the running
 * refresh, so a refresh of an earlier session can never be joined, or
 * settle anything, in a later one.
 */
class SessionState {
  private access: string | null = null;
  private refresh: string | null = null;
  private sessionEpoch = 0;
  private running: Promise<AuthSession> | null = null;

  get accessToken(): string | null {
    return this.access;
  }

  /** The refresh token the service gives native clients. */
  get nativeRefreshToken(): string | null {
    return this.refresh;
  }

  /** Raised at every sign-in and every end of a session. */
  get epoch(): number {
    return this.sessionEpoch;
  }

  get runningRefresh(): Promise<AuthSession> | null {
    return this.running;
  }

  setAccessToken(token: string | null): void {
    this.access = token;
  }

  /** A new session's tokens. */
  begin(answer: TokenAnswer | null): void {
    this.sessionEpoch += 1;
    this.running = null;
    this.takeTokens(answer);
  }

  /** The rotated tokens of a refresh started in `epoch`; false (and nothing changed) when that session is over. */
  rotate(epoch: number, answer: TokenAnswer | null): boolean {
    if (epoch !== this.sessionEpoch) return false;
    this.takeTokens(answer);
    return true;
  }

  /** The session is over: its tokens and its running refresh are forgotten. */
  end(): void {
    this.sessionEpoch += 1;
    this.running = null;
    this.access = null;
    this.refresh = null;
  }

  /** Records `refresh` as the current session's running refresh until it settles. */
  track(refresh: Promise<AuthSession>): Promise<AuthSession> {
    this.running = refresh;
    const forget = () => {
      if (this.running === refresh) this.running = null;
    };
    refresh.then(forget, forget);
    return refresh;
  }

  private takeTokens(answer: TokenAnswer | null): void {
    this.access = typeof answer?.accessToken === "string" ? answer.accessToken : null;
    this.refresh = typeof answer?.refreshToken === "string" ? answer.refreshToken : null;
  }
}

function withoutTokens(answer: TokenAnswer | null): AuthSession {
  const { accessToken: _access, refreshToken: _refresh, ...session } = answer ?? {};
  return session as AuthSession;
}

const refreshAttempts = 3;

const refused = (error: unknown): boolean =>
  error instanceof ApiError && (error.status === 401 || error.status === 403);

/** The client of the messaging service: its requests and the one signed-in session they run in. */
export class ServiceClient {
  private readonly session = new SessionState();
  private readonly deps: ServiceClientDeps;
  private readonly refusalListeners = new Set<() => void>();

  constructor(deps: Partial<ServiceClientDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  get accessToken(): string | null {
    return this.session.accessToken;
  }

  get nativeRefreshToken(): string | null {
    return this.session.nativeRefreshToken;
  }

  setAccessToken(token: string | null): void {
    this.session.setAccessToken(token);
  }

  /** Ends the session here (no request): the tokens and any running refresh are forgotten. */
  clearTokens(): void {
    this.session.end();
  }

  /**
   * Every JSON request to the service goes through here. A 401 on an
   * authenticated request refreshes the session once (shared with every
   * other request waiting on it) and repeats the request once with the token
   * current after the refresh. Each attempt is given up (and its fetch
   * aborted) when it goes unanswered past the deadline.
   */
  async request<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
    let repeated = false;
    for (;;) {
      const { response, body } = await this.withDeadline(path, options.signal, async (signal) => {
        const response = await this.send(path, { ...options, signal });
        const ok = response.status >= 200 && response.status <= 299;
        return {
          response,
          body: ok && options.readAnswer ? await options.readAnswer(response) : await readJson(response),
        };
      });
      if (response.status >= 200 && response.status <= 299) return body as T;
      if (response.status === 401 && !repeated && options.authenticated !== false && this.session.accessToken) {
        await this.refreshSession();
        repeated = true;
        continue;
      }
      throw new ApiError(response.status, errorCode(response.status, body));
    }
  }

  async login(request: LoginRequest): Promise<AuthSession> {
    const body: Record<string, unknown> = {
      accountNumber: request.accountNumber,
      password: request.password,
      deviceName: request.deviceName,
      platform: request.platform,
      clientKind: request.platform === "WEB" ? "WEB" : "NATIVE",
    };
    if (request.deviceId !== undefined) body.deviceId = request.deviceId;
    if (request.pow !== undefined) body.pow = { challengeId: request.pow.challengeId, nonce: request.pow.nonce };
    const answer = await this.request<TokenAnswer>("/auth/login", { method: "POST", authenticated: false, body });
    this.session.begin(answer);
    return withoutTokens(answer);
  }

  /** One refresh at a time: callers during the current session's running refresh share its result. */
  refreshSession(): Promise<AuthSession> {
    return this.session.runningRefresh ?? this.session.track(this.refreshOnce(this.session.epoch));
  }

  /**
   * Calls `listener` whenever the service refuses to refresh the current
   * session (401 or 403 to the refresh itself): the session is over then,
   * and every request that needs it will fail until a new sign-in. A network
   * failure or a server error is no refusal. Returns the unsubscribe.
   */
  onRefreshRefused(listener: () => void): () => void {
    this.refusalListeners.add(listener);
    return () => this.refusalListeners.delete(listener);
  }

  /** Ends the session at the service; the tokens are forgotten whatever the answer. */
  async logout(): Promise<void> {
    const native = this.session.nativeRefreshToken !== null;
    try {
      await this.request(
        "/auth/logout",
        native ? { method: "POST", sendCookies: false } : { method: "POST", authenticated: false },
      );
    } finally {
      this.clearTokens();
    }
  }

  private async refreshOnce(epoch: number): Promise<AuthSession> {
    for (let attempt = 1; ; attempt += 1) {
      if (epoch !== this.session.epoch) throw new ApiError(401, "unauthorized");
      const refreshToken = this.session.nativeRefreshToken;
      try {
        const answer = await this.request<TokenAnswer>("/auth/refresh", {
          method: "POST",
          authenticated: false,
          ...(refreshToken ? { body: { refreshToken }, sendCookies: false } : { body: {} }),
        });
        // Signed out (or signed in anew) while the answer was on its way.
        if (!this.session.rotate(epoch, answer)) throw new ApiError(401, "unauthorized");
        return withoutTokens(answer);
      } catch (error) {
        const raced = error instanceof ApiError && error.code === "refresh_raced";
        if (!raced || attempt >= refreshAttempts) {
          if (refused(error) && epoch === this.session.epoch) this.announceRefusal();
          throw error;
        }
        await this.deps.wait(250 * attempt);
      }
    }
  }

  private announceRefusal(): void {
    for (const listener of [...this.refusalListeners]) {
      try {
        listener();
      } catch (error) {
        console.error(error);
      }
    }
  }

  /**
   * The sign-in challenge: its own request (no token, no refresh, the body
   * text "{}"), under the same deadline as every other, so a service that
   * never answers ends in a failed proof of work that can be tried again.
   * A status outside 200-299 rejects with "HTTP_" and the status.
   */
  async fetchPowChallenge<T = unknown>(): Promise<T> {
    const path = "/auth/pow/challenge";
    return this.withDeadline(path, undefined, async (signal) => {
      const response = await this.deps.fetch(`${this.deps.baseUrl}${path}`, {
        method: "POST",
        signal,
        headers: { "Content-Type": "application/json" },
        body: "{}",
        credentials: this.deps.credentials(),
      });
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP_${response.status}`);
      return (await response.json()) as T;
    });
  }

  /**
   * Runs one attempt that is given up (and its fetch aborted) when it goes
   * unanswered too long. The caller's own abort still ends it with the
   * platform's abort error.
   */
  private async withDeadline<T>(
    path: string,
    outer: AbortSignal | undefined,
    run: (signal: AbortSignal) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    const forward = () => controller.abort(outer?.reason);
    if (outer?.aborted) forward();
    else outer?.addEventListener("abort", forward, { once: true });
    let cancel: () => void = () => {};
    const deadline = new Promise<never>((_resolve, reject) => {
      cancel = this.deps.startTimer(this.deps.requestTimeoutMs, () => {
        reject(new RequestTimeoutError(path));
        controller.abort();
      });
    });
    try {
      return await Promise.race([run(controller.signal), deadline]);
    } catch (error) {
      throw markNetworkFailure(error);
    } finally {
      cancel();
      outer?.removeEventListener("abort", forward);
    }
  }

  private send(path: string, options: ApiRequestOptions): Promise<Response> {
    const headers: Record<string, string> = {};
    const hasBody = options.body !== undefined;
    if (hasBody) headers["Content-Type"] = "application/json";
    const token = this.session.accessToken;
    if (options.authenticated !== false && token) headers.Authorization = `Bearer ${token}`;
    return this.deps.fetch(`${this.deps.baseUrl}${path}`, {
      method: options.method ?? "GET",
      signal: options.signal,
      credentials: options.sendCookies === false ? "omit" : this.deps.credentials(),
      headers,
      body: hasBody ? JSON.stringify(options.body) : undefined,
    });
  }
}

/** The page's one service client. */
export const serviceClient = new ServiceClient();

/** The signed-in session's tokens, in memory only: never written to any storage. */
export const TokenStore = {
  get accessToken(): string | null {
    return serviceClient.accessToken;
  },
  /** The refresh token the service gives native clients. */
  get nativeRefreshToken(): string | null {
    return serviceClient.nativeRefreshToken;
  },
  setAccessToken: (token: string | null): void => serviceClient.setAccessToken(token),
  currentAccessToken: (): string | null => serviceClient.accessToken,
  clearTokens: (): void => serviceClient.clearTokens(),
};

export const setAccessToken = (token: string | null): void => serviceClient.setAccessToken(token);
export const currentAccessToken = (): string | null => serviceClient.accessToken;
export const clearTokens = (): void => serviceClient.clearTokens();
export const apiRequest = <T = unknown>(path: string, options?: ApiRequestOptions): Promise<T> =>
  serviceClient.request<T>(path, options);
export const login = (request: LoginRequest): Promise<AuthSession> => serviceClient.login(request);
export const refreshSession = (): Promise<AuthSession> => serviceClient.refreshSession();
export const logout = (): Promise<void> => serviceClient.logout();
export const onRefreshRefused = (listener: () => void): (() => void) => serviceClient.onRefreshRefused(listener);
