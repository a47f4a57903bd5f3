import { asError } from "../lib/errorText";
import { invoke } from "./invoke";

/**
 * The host's identity-key file: the text it holds (secret, line feed, public
 * key, line feed), or null when there is no file or it holds only white
 * space. A file that cannot be read fails with the host's text, and so does
 * one protected for another user ("stream did not contain valid UTF-8").
 */
export async function loadIdentityKey(): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await invoke<unknown>("load_identity_key", {});
  } catch (failure) {
    throw asError(failure);
  }
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== "string") throw new Error("load_identity_key answered something other than text");
  return answer;
}

/** Replaces the identity-key file with this pair (base64url texts of 43 characters each). */
export async function saveIdentityKey(secret: string, publicKey: string): Promise<void> {
  try {
    await invoke<null>("save_identity_key", { secret, public: publicKey });
  } catch (failure) {
    throw asError(failure);
  }
}
