import { invoke } from "./invoke";

/**
 * The host's identity-key file: the text it holds (secret, line feed, public
 * key, line feed), or null when there is no file or it holds only white
 * space. A file that cannot be read rejects with the host's text, and so does
 * one protected for another user ("stream did not contain valid UTF-8").
 */
export async function loadIdentityKey(): Promise<string | null> {
  return (await invoke("load_identity_key")) ?? null;
}

/** Replaces the identity-key file with this pair (base64url texts of 43 characters each). */
export async function saveIdentityKey(secret: string, publicKey: string): Promise<void> {
  await invoke("save_identity_key", { secret, public: publicKey });
}
