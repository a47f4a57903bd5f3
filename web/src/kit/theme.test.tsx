import { afterEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { ThemeStore, readStoredTheme, themeStorageKey } from "./theme";
import { ThemeToggle } from "./ThemeToggle";

const root = document.documentElement;

afterEach(() => {
  ThemeStore.stop();
  window.localStorage.clear();
  root.setAttribute("data-default-theme", "dark");
});

describe("stored theme", () => {
  test.each([
    { stored: "light", expected: "light" },
    { stored: "dark", expected: "dark" },
    { stored: "Light", expected: "dark" },
    { stored: "junk", expected: "dark" },
    { stored: null, expected: "dark" },
  ])("$stored gives $expected on a dark page", ({ stored, expected }) => {
    root.setAttribute("data-default-theme", "dark");
    if (stored !== null) window.localStorage.setItem(themeStorageKey, stored);
    ThemeStore.start();
    expect(ThemeStore.currentTheme()).toBe(expected);
    expect(root.getAttribute("data-theme")).toBe(expected);
  });

  test("a page not marked dark defaults to light", () => {
    root.removeAttribute("data-default-theme");
    expect(readStoredTheme()).toBe("light");
  });

  test("a storage that throws gives the default, and a toggle still applies", () => {
    root.setAttribute("data-default-theme", "dark");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    ThemeStore.start();
    expect(ThemeStore.currentTheme()).toBe("dark");
    ThemeStore.toggleTheme();
    expect(root.getAttribute("data-theme")).toBe("light");
  });
});

test("another window's change reaches this one through storage events", () => {
  ThemeStore.start();
  const heard = vi.fn();
  const unsubscribe = ThemeStore.subscribeTheme(heard);
  expect(ThemeStore.currentTheme()).toBe("dark");

  window.localStorage.setItem(themeStorageKey, "light");
  window.dispatchEvent(new StorageEvent("storage", { key: themeStorageKey, newValue: "light" }));
  expect(root.getAttribute("data-theme")).toBe("light");

  // Other keys are not ours.
  window.localStorage.setItem(themeStorageKey, "dark");
  window.dispatchEvent(new StorageEvent("storage", { key: "vemora-other", newValue: "x" }));
  expect(root.getAttribute("data-theme")).toBe("light");

  // The other window cleared the whole storage: back to the default.
  window.localStorage.clear();
  window.localStorage.setItem(themeStorageKey, "light");
  window.dispatchEvent(new StorageEvent("storage", { key: themeStorageKey }));
  window.localStorage.clear();
  window.dispatchEvent(new StorageEvent("storage", { key: null }));
  expect(root.getAttribute("data-theme")).toBe("dark");
  expect(heard.mock.calls.map(([theme]) => theme)).toEqual(["light", "light", "dark"]);
  unsubscribe();
});

test("the toggle stores and applies the other theme in both forms", () => {
  ThemeStore.start();
  render(
    <>
      <ThemeToggle />
      <ThemeToggle variant="switch" />
    </>,
  );
  const icon = screen.getByRole("button", { name: "切换到浅色主题" });
  const toggle = screen.getByRole("switch", { name: "深色主题" });
  expect(toggle.getAttribute("aria-checked")).toBe("true");
  act(() => fireEvent.click(icon));
  expect(window.localStorage.getItem(themeStorageKey)).toBe("light");
  expect(root.getAttribute("data-theme")).toBe("light");
  expect(toggle.getAttribute("aria-checked")).toBe("false");
  expect(screen.getByRole("button", { name: "切换到深色主题" })).toBeTruthy();
  act(() => fireEvent.click(toggle));
  expect(window.localStorage.getItem(themeStorageKey)).toBe("dark");
  expect(toggle.getAttribute("aria-checked")).toBe("true");
});
