import { act, fireEvent, render, screen } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import type { AuthSession } from "../service/api";
import type { PowChallenge } from "../crypto/pow";

// The signed-in screens' script arrives only when the test lets it.
const arrival = vi.hoisted(() => {
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  return { gate, open, asked: 0 };
});
vi.mock("./signedInScreens", async (original) => {
  arrival.asked += 1;
  await arrival.gate;
  return await original<typeof import("./signedInScreens")>();
});
vi.mock("../service/api", async (original) => ({
  ...(await original<typeof import("../service/api")>()),
  login: vi.fn(async (): Promise<AuthSession> => ({
    sessionId: "ses-1",
    deviceId: "dev-1",
    user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
  })),
}));
vi.mock("../crypto/pow", async (original) => ({
  ...(await original<typeof import("../crypto/pow")>()),
  fetchPowChallenge: vi.fn(async (): Promise<PowChallenge> => ({
    algorithm: "sha256",
    payload: "p",
    challengeId: "c1",
    difficulty: 1,
  })),
  solveProofOfWork: vi.fn(async (challenge: PowChallenge) => ({ challengeId: challenge.challengeId, nonce: 7 })),
}));
vi.mock("../crypto/device", () => ({ startDeviceKeySession: vi.fn(async () => {}), endDeviceKeySession: vi.fn() }));
vi.mock("../service/device", () => ({
  deviceName: vi.fn(async () => "Linux (box)"),
  nativeDeviceId: vi.fn(() => "dev-local"),
  signInPlatform: vi.fn(() => "LINUX"),
}));

import * as deviceKeys from "../crypto/device";
import { AppRoot } from "./AppRoot";
import { installFakeService } from "./testing/fakeService";

test("the sign-in page works without the signed-in screens, and a sign-in before they come shows them on arrival", async () => {
  installFakeService();
  render(<AppRoot platform="desktop" />);
  await screen.findByText("已通过安全验证");
  // Asked for after the first paint, not yet here: the whole sign-in goes on without them.
  await vi.waitFor(() => expect(arrival.asked).toBe(1));
  fireEvent.change(screen.getByPlaceholderText("请输入你的号码"), { target: { value: "10001" } });
  fireEvent.change(screen.getByPlaceholderText("请输入密码"), { target: { value: "pw" } });
  await act(async () => {
    fireEvent.submit(document.querySelector<HTMLFormElement>(".login-page form")!);
  });
  expect(document.querySelector(".login-page")).toBeNull();
  expect(document.querySelector(".app-shell.authenticated")).toBeNull();
  expect(vi.mocked(deviceKeys.startDeviceKeySession)).not.toHaveBeenCalled();
  await act(async () => arrival.open());
  expect(await screen.findByText("林舟", {}, { timeout: 30_000 })).toBeTruthy();
  expect(document.querySelector(".app-shell.authenticated")).toBeTruthy();
  expect(vi.mocked(deviceKeys.startDeviceKeySession)).toHaveBeenCalledWith({ userId: "u1", deviceId: "dev-1" });
}, 60_000);
