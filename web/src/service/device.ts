import { getDeviceName, isDesktopHost } from "../host";
import { randomUuid } from "../lib/uuid";

export const nativeDeviceIdKey = "vemora-native-device-id";

/** This installation's device id, made once; nothing when local storage cannot be used. */
export function nativeDeviceId(): string | undefined {
  try {
    const stored = localStorage.getItem(nativeDeviceIdKey);
    if (stored) return stored;
    const id = randomUuid();
    localStorage.setItem(nativeDeviceIdKey, id);
    return id;
  } catch {
    return undefined;
  }
}

const userAgent = () => globalThis.navigator?.userAgent ?? "";
const onMac = () => /mac/i.test(userAgent());

/** The platform name sent with a sign-in. */
export function signInPlatform(): string {
  return onMac() ? "MACOS" : "LINUX";
}

/** The computer's name as the host gives it; never fails. */
export async function deviceName(): Promise<string> {
  try {
    if (isDesktopHost()) {
      const name: unknown = await getDeviceName();
      if (typeof name === "string" && name !== "") return name;
    }
  } catch {
    // The fallback below names the kind of computer only.
  }
  return onMac() ? "Mac (计算机)" : "Linux (计算机)";
}
