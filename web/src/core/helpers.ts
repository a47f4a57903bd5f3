export { isDesktopHost } from "../host";

/** A version-4 UUID from the platform's cryptographic random source. */
export function randomUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const lockStateKeyPrefix = "vemora:password-lock-state:";

/** Removes the PIN lock's locked marker of a user from session storage. */
export function clearLockState(userId: string): void {
  try {
    sessionStorage.removeItem(`${lockStateKeyPrefix}${userId}`);
  } catch {
    // Storage that cannot be used holds no marker either.
  }
}

/** A native command's text rejection as an error, so errorText can read it. */
export function asError(reason: unknown): unknown {
  return typeof reason === "string" ? new Error(reason) : reason;
}

const chineseCharacter = /[\u3400-\u9fff]/;

/** The text to show for a failure: a known message, a Chinese message as it is, else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  const m = error instanceof Error ? error.message : "";
  if (m === "quote_unavailable") return "引用的原消息已撤回或不可访问，请取消引用后重新发送";
  if (m.includes("too small") || m.includes("OperationError")) return "文件分片不完整，请让发送方重新发送";
  if (m.includes("Failed to fetch")) return "网络连接失败，请检查网络后重试";
  if (m.startsWith("HTTP_") || m === "unauthorized") return "文件服务请求失败，请重新登录后重试";
  if (m !== "" && chineseCharacter.test(m)) return m;
  return fallback;
}

const sizeUnits = ["KB", "MB", "GB", "TB"] as const;

/** A size in decimal units from KB up to TB. */
export function formatFileSize(bytes: number): string {
  let value = Math.max(0, bytes) / 1000;
  let unit = 0;
  while (value >= 1000 && unit < sizeUnits.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${sizeUnits[unit]}`;
}

/** Shortens a long name in its middle, counting code points. */
export function middleEllipsis(name: string, limit = 40): string {
  const points = Array.from(name);
  if (points.length <= limit) return name;
  const keep = Math.max(1, Math.floor((limit - 3) / 2));
  return `${points.slice(0, keep).join("")}...${points.slice(points.length - keep).join("")}`;
}
