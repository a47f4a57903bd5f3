import { expect, test } from "vitest";
import { clearLockState } from "./lockState";

test("clearLockState removes only that user's marker", () => {
  sessionStorage.setItem("vemora:password-lock-state:u1", "locked");
  sessionStorage.setItem("vemora:password-lock-state:u2", "locked");
  clearLockState("u1");
  expect(sessionStorage.getItem("vemora:password-lock-state:u1")).toBeNull();
  expect(sessionStorage.getItem("vemora:password-lock-state:u2")).toBe("locked");
  sessionStorage.clear();
});
