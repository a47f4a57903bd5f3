import { isNetworkFailure } from "./networkFailure";

/** A native command's text rejection as an error, so errorText can read it. */
export function asError(reason: unknown): unknown {
  return typeof reason === "string" ? new Error(reason) : reason;
}

const chineseCharacter = /[\u3400-\u9fff]/;

/** The text to show for a failure: a known message, a Chinese message as it is, else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  const m = error instanceof Error ? error.message : "";
  // A failed AES-GCM decryption is a DOMException named OperationError whose message is generic.
  const name = error instanceof Error || error instanceof DOMException ? error.name : "";
  if (m === "quote_unavailable") return "引用的原消息已撤回或不可访问，请取消引用后重新发送";
  if (m.includes("too small") || m.includes("OperationError") || name === "OperationError") {
    return "文件分片不完整，请让发送方重新发送";
  }
  if (isNetworkFailure(error)) return "网络连接失败，请检查网络后重试";
  if (m.startsWith("HTTP_") || m === "unauthorized") return "文件服务请求失败，请重新登录后重试";
  if (m !== "" && chineseCharacter.test(m)) return m;
  return fallback;
}
