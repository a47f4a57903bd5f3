import { describe, expect, test, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import {
  ctrlEnterPreference,
  hideContentPreference,
  PreferenceStore,
  usePreference,
  type PreferenceStorage,
} from "./preferences";

function memoryStorage(initial: Record<string, string> = {}): PreferenceStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
  };
}

describe("a stored switch", () => {
  test.each<[string, string | undefined, boolean]>([
    ["exactly true", "true", true],
    ["false", "false", false],
    ["capitals", "TRUE", false],
    ["the digit 1", "1", false],
    ["absent", undefined, false],
  ])("stored %s reads as %s", (_name, stored, expected) => {
    const key = hideContentPreference.key("u1");
    const storage = memoryStorage(stored === undefined ? {} : { [key]: stored });
    expect(new PreferenceStore(() => storage).get(key)).toBe(expected);
  });

  test("a storage that cannot be read gives off", () => {
    const store = new PreferenceStore(() => ({
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {},
    }));
    expect(store.get("k")).toBe(false);
  });

  test("is read once per page, then held", () => {
    const storage = memoryStorage({ k: "true" });
    const store = new PreferenceStore(() => storage);
    expect(store.get("k")).toBe(true);
    storage.data.set("k", "false");
    expect(store.get("k")).toBe(true);
  });

  test("a failing write logs its text and keeps the new value", () => {
    const log = vi.fn();
    const store = new PreferenceStore(
      () => ({
        getItem: () => null,
        setItem: () => {
          throw new Error("QuotaExceededError");
        },
      }),
      log,
    );
    store.set("k", true, ctrlEnterPreference.saveFailed);
    expect(store.get("k")).toBe(true);
    expect(log).toHaveBeenCalledWith("保存消息发送快捷键设置失败", expect.any(Error));
  });
});

test("the hook keys the switch by user and writes true or false", () => {
  const storage = memoryStorage({ "vemora-send-with-ctrl-enter:u1": "true" });
  const store = new PreferenceStore(() => storage);
  const { result } = renderHook(() => ({
    hide: usePreference(hideContentPreference, "u1", store),
    ctrl: usePreference(ctrlEnterPreference, "u1", store),
  }));
  expect(result.current.hide.value).toBe(false);
  expect(result.current.ctrl.value).toBe(true);
  act(() => result.current.hide.set(true));
  expect(result.current.hide.value).toBe(true);
  expect(storage.data.get("vemora-hide-notification-content:u1")).toBe("true");
  act(() => result.current.ctrl.set(false));
  expect(storage.data.get("vemora-send-with-ctrl-enter:u1")).toBe("false");
});
