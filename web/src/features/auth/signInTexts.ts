import { ApiError } from "../../service";

export const signInTexts = {
  checking: "正在检查登录状态…",
  notReady: "安全验证中，请稍候再试",
  solving: "安全验证中，请稍候…",
  ready: "已通过安全验证",
  failed: "安全验证失败",
  retry: "重新验证",
  submit: "继续",
  submitting: "正在验证…",
} as const;

const loginFailureTexts: Record<string, string> = {
  pow_insufficient: "安全验证未通过，已重新计算，请再次登录",
  invalid_credentials: "号码或密码错误，请确认输入无误",
  rate_limited: "尝试次数过多，请稍后再试",
};

export const loginFallbackText = "登录失败：无法连接服务端或服务端发生错误";

/** The text shown above the form for a failed sign-in. */
export function loginErrorText(error: unknown): string {
  if (error instanceof ApiError) return loginFailureTexts[error.code] ?? loginFallbackText;
  return loginFallbackText;
}
