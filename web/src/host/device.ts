import { invoke } from "./invoke";

/** The computer's name as the host gives it (never a failure of its own). */
export function getDeviceName(): Promise<string> {
  return invoke("get_device_name");
}

/** Tells the host the page's theme, for the colour of the window at the next start. */
export function setWindowTheme(theme: "light" | "dark"): Promise<null> {
  return invoke("set_window_theme", { theme });
}
