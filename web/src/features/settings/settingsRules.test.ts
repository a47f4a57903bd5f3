import { describe, expect, test } from "vitest";
import { ApiError } from "../../service";
import { newPasswordProblem, passwordFailureText } from "./passwordRules";

describe("the password form's own checks", () => {
  test.each([
    ["old-pass", "new-pass", "new-pass", ""],
    ["old-pass", "new-pass", "new-pasS", "两次输入的新密码不一致"],
    ["old-pass", "old-pass", "old-pass", "新密码不能与旧密码相同或仅包含空格"],
    ["old-pass", "      ", "      ", "新密码不能与旧密码相同或仅包含空格"],
    // Differing from the old one only by white space is a different password.
    ["old-pass", " old-pass ", " old-pass ", ""],
    // The mismatch is reported before the sameness.
    ["old-pass", "old-pass", "other", "两次输入的新密码不一致"],
  ])("old %j, new %j, confirmation %j -> %j", (oldPassword, newPassword, confirmation, problem) => {
    expect(newPasswordProblem(oldPassword, newPassword, confirmation)).toBe(problem);
  });
});

describe("a failed password change", () => {
  test.each([
    [new ApiError(400, "incorrect_password"), "旧密码不正确，请重新输入"],
    [new ApiError(400, "invalid_new_password"), "请输入与旧密码不同的 6–32 位新密码"],
    [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
    [new ApiError(409, "backup_changed"), "设备信息已更新，请重新提交"],
    [new ApiError(401, "unauthorized"), "登录已失效，请重新登录"],
    [new ApiError(500, "internal_error"), "修改失败，请稍后重试"],
    [new ApiError(502, "HTTP_502"), "修改失败，请稍后重试"],
    [new TypeError("Failed to fetch"), "修改失败，请检查网络后重试"],
    [new Error("backup_changed"), "修改失败，请检查网络后重试"],
  ])("%o -> %j", (error, text) => {
    expect(passwordFailureText(error)).toBe(text);
  });
});
