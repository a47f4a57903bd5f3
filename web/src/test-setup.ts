import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
});

// No unit test reaches a real address: a test that talks to a service hands
// in its own fake (a fetch or socket of its own, or app/testing/fakeService).
// Whatever still reaches the platform's fetch or WebSocket fails as a service
// out of reach would, and names the address.
const localSchemes = ["data:", "blob:"];
const platformFetch = globalThis.fetch;
globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = input instanceof Request ? input.url : String(input);
  if (localSchemes.some((scheme) => url.startsWith(scheme))) return platformFetch(input, init);
  return Promise.reject(new TypeError(`Failed to fetch: unit tests reach no real address (${url})`));
};
if (typeof globalThis.WebSocket === "function") {
  globalThis.WebSocket = class extends EventTarget {
    constructor(url: string | URL) {
      super();
      throw new DOMException(`unit tests reach no real address (${String(url)})`, "SecurityError");
    }
  } as unknown as typeof WebSocket;
}
