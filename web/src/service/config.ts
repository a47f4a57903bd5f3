/**
 * The messaging service's full API address, a build-time setting used as
 * given (scheme, host and path prefix, e.g. "https://chat.example/api/v1");
 * without one, the local stand-in's.
 */
export const apiBase: string = (import.meta.env.VITE_VEMORA_API_BASE ?? "").trim() || "http://127.0.0.1:47800/api/v1";
