import { ApiError } from "../../service";
import { passwordErrorTexts, passwordTexts } from "./texts";

/** The form's own checks after the fields' built-in ones: empty when the change may be sent. */
export function newPasswordProblem(oldPassword: string, newPassword: string, confirmation: string): string {
  if (newPassword !== confirmation) return passwordTexts.mismatch;
  if (newPassword === oldPassword || newPassword.trim() === "") return passwordTexts.sameOrBlank;
  return "";
}

/** A failed change as the dialog words it: the service's code, else a network failure. */
export function passwordFailureText(error: unknown): string {
  if (error instanceof ApiError) return passwordErrorTexts[error.code] ?? passwordTexts.unknownCode;
  return passwordTexts.network;
}
