/**
 * Failures of a request that never reached the service (no route, connection
 * refused or cut). Each webview words its fetch's failure differently
 * (Chromium "Failed to fetch", WebKit "Load failed"), so the fetch wrappers
 * mark the error they caught and the error texts ask the mark, not the words.
 * The error itself passes on unchanged.
 */
const marked = new WeakSet<object>();

/** Marks `error` when it is a fetch's network failure (a TypeError; an abort is not one); answers it. */
export function markNetworkFailure(error: unknown): unknown {
  if (error instanceof TypeError) marked.add(error);
  return error;
}

/** What the webviews' fetch says when it cannot reach the server. */
const platformWordings = ["Failed to fetch", "Load failed"];

/** Whether `error` is a network failure: marked by a fetch wrapper, or worded as one by the webview. */
export function isNetworkFailure(error: unknown): boolean {
  if (error === null || typeof error !== "object") return false;
  if (marked.has(error)) return true;
  const message = error instanceof Error ? error.message : "";
  return platformWordings.some((wording) => message.includes(wording));
}
