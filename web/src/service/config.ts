/** Base address of the messaging service (a build-time setting). */
export const apiBase: string = (import.meta.env.VITE_VEMORA_API_BASE ?? "").trim() || "http://127.0.0.1:47800";
