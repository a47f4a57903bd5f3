import { vi } from "vitest";
import { apiBaseUrl } from "../../service";

/** One request the page made to the service. */
export interface ServiceRequest {
  method: string;
  /** Below the API address, without the query. */
  path: string;
}

type Answer = { status: number; body: unknown };

/** What an empty account sees: no conversations, contacts, requests or members. */
const emptyAccount: Array<[RegExp, () => Answer]> = [
  [/^GET \/conversations$/, () => ({ status: 200, body: { conversations: [] } })],
  [/^GET \/conversations\/[^/]+\/members$/, () => ({ status: 200, body: { members: [] } })],
  [/^GET \/conversations\/[^/]+\/messages$/, () => ({ status: 200, body: { messages: [], hasMore: false } })],
  [/^GET \/contacts$/, () => ({ status: 200, body: { contacts: [] } })],
  [/^GET \/contact-requests$/, () => ({ status: 200, body: { incoming: [], outgoing: [] } })],
  [
    /^POST \/auth\/pow\/challenge$/,
    () => ({ status: 200, body: { algorithm: "sha256", payload: "test", challengeId: "test", difficulty: 0 } }),
  ],
];

/** A realtime socket that never gets through: the page waits for it as for a service out of reach. */
class UnreachableSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  readonly readyState = 0;
  binaryType = "blob";
  onopen = null;
  onmessage = null;
  onerror = null;
  onclose = null;
  constructor(readonly url: string) {}
  send(): void {}
  close(): void {}
  addEventListener(): void {}
  removeEventListener(): void {}
}

/**
 * The messaging service of the page's tests, in place of the network: the
 * page's fetch answers as an empty account would, every request is logged in
 * `requests`, and the realtime socket never connects. Nothing reaches a real
 * address. Undone by `vi.unstubAllGlobals`.
 */
export function installFakeService(): { requests: ServiceRequest[] } {
  const requests: ServiceRequest[] = [];
  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = input instanceof Request ? input.url : String(input);
    if (!url.startsWith(`${apiBaseUrl}/`)) throw new TypeError(`Failed to fetch (${url} is not the fake service)`);
    const method = init.method ?? (input instanceof Request ? input.method : "GET");
    const path = url.slice(apiBaseUrl.length).split("?")[0]!;
    requests.push({ method, path });
    const route = emptyAccount.find(([pattern]) => pattern.test(`${method} ${path}`));
    const { status, body } = route ? route[1]() : { status: 404, body: { error: "not_found" } };
    return Response.json(body, { status });
  };
  vi.stubGlobal("fetch", vi.fn(fetch));
  vi.stubGlobal("WebSocket", UnreachableSocket);
  return { requests };
}
