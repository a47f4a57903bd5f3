import { afterEach, describe, expect, test, vi } from "vitest";
import { errorAnswer, jsonAnswer, setHostTransport, type HostRequest } from "../host";
import { deviceName, nativeDeviceId, nativeDeviceIdKey } from "./device";

afterEach(() => {
  setHostTransport(null);
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("nativeDeviceId", () => {
  test("made once as a UUID and then kept", () => {
    const first = nativeDeviceId();
    expect(first).toMatch(/^[0-9a-f-]{36}$/);
    expect(localStorage.getItem(nativeDeviceIdKey)).toBe(first);
    expect(nativeDeviceId()).toBe(first);
    localStorage.setItem(nativeDeviceIdKey, "kept-id");
    expect(nativeDeviceId()).toBe("kept-id");
  });

  test("nothing when local storage cannot be used", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(nativeDeviceId()).toBeUndefined();
  });
});

describe("deviceName", () => {
  test("the host's name of the computer", async () => {
    const calls: HostRequest[] = [];
    setHostTransport({ call: async (request) => (calls.push(request), jsonAnswer("Linux (box)")) });
    await expect(deviceName()).resolves.toBe("Linux (box)");
    expect(calls.map((c) => c.command)).toEqual(["get_device_name"]);
  });

  test.each([
    ["refused", "Mozilla/5.0 (X11; Linux x86_64)", "Linux (计算机)"],
    ["refused on a Mac", "Mozilla/5.0 (Macintosh; Intel MAC OS X)", "Mac (计算机)"],
  ])("falls back when the command is %s", async (_name, agent, expected) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    setHostTransport({ call: async () => errorAnswer("command get_device_name is not allowed") });
    await expect(deviceName()).resolves.toBe(expected);
  });
});
