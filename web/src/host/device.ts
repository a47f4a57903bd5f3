import { invoke } from "./invoke";

/** The computer's name as the host gives it (never a failure of its own). */
export function getDeviceName(): Promise<string> {
  return invoke("get_device_name");
}
