import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { markBusy } from "../../kit";
import { LockGate } from "./LockGate";
import { usePasswordLock, type UsePasswordLockOptions } from "./usePasswordLock";
import { defaultLockSettings, lockSettingsKey, lockSettingsText } from "./lockSettings";
import { lockStateKey } from "./lockState";
import { lockTexts } from "./texts";

function Layout({ options }: { options?: UsePasswordLockOptions }) {
  const lock = usePasswordLock("u1", "web", options);
  return (
    <LockGate lock={lock} unreadTotal={3}>
      <p>聊天界面</p>
    </LockGate>
  );
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem(
    lockSettingsKey("u1"),
    lockSettingsText({
      ...defaultLockSettings("Linux"),
      enabled: true,
      minutes: 1,
      salt: "0".repeat(32),
      hash: "1".repeat(64),
    }),
  );
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
});

test("a page that was locked draws only the lock screen from its first render", () => {
  sessionStorage.setItem(lockStateKey("u1"), "locked");
  render(<Layout />);
  expect(screen.queryByText("聊天界面")).toBeNull();
  expect(screen.getByRole("region", { name: lockTexts.screenLabel })).toBeTruthy();
  expect(screen.getByRole("status").textContent).toBe("收到了3条消息");
});

test("idle for the chosen minute, the gate swaps the screens for the lock screen", () => {
  render(<Layout />);
  expect(screen.getByText("聊天界面")).toBeTruthy();
  act(() => vi.advanceTimersByTime(60_500));
  expect(screen.queryByText("聊天界面")).toBeNull();
  expect(sessionStorage.getItem(lockStateKey("u1"))).toBe("locked");
});

test("a held busy token or the given busy predicate (a running transfer) holds the lock off", () => {
  let transferring = true;
  const changed = new Set<() => void>();
  render(
    <Layout
      options={{
        busy: () => transferring,
        subscribeBusy: (listener) => (changed.add(listener), () => changed.delete(listener)),
      }}
    />,
  );
  act(() => vi.advanceTimersByTime(5 * 60_000));
  expect(screen.getByText("聊天界面")).toBeTruthy();

  const release = markBusy();
  transferring = false;
  act(() => changed.forEach((listener) => listener()));
  act(() => vi.advanceTimersByTime(5 * 60_000));
  expect(screen.getByText("聊天界面")).toBeTruthy();

  // The transfer ended long ago, the token goes now: a full minute from here.
  act(() => release());
  act(() => vi.advanceTimersByTime(59_000));
  expect(screen.getByText("聊天界面")).toBeTruthy();
  act(() => vi.advanceTimersByTime(1_500));
  expect(screen.queryByText("聊天界面")).toBeNull();
});
