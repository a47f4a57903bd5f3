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

/**
 * The wrapping key of the recovered-key store (base64url text of its 32
 * bytes) sealed with this user's data protection, as the identity-key file
 * is. Rejects with the host's text when the keyring cannot be used; empty
 * from a host that does not know the command.
 */
export async function protectWrappingKey(key: string): Promise<Uint8Array<ArrayBuffer>> {
  const sealed: unknown = await invoke("protect_wrapping_key", { key });
  // A host without the command (a stand-in) answers no bytes: nothing is sealed then.
  return sealed instanceof ArrayBuffer ? new Uint8Array(sealed) : new Uint8Array(0);
}

/**
 * The key again, or null when the sealed key is not this user's (sealed under
 * another keyring or account): it will never open here. Rejects with the
 * host's text when the keyring cannot be reached or does not answer in time.
 */
export async function unprotectWrappingKey(sealed: Uint8Array): Promise<string | null> {
  return (await invoke("unprotect_wrapping_key", sealed, { headers: {} })) ?? null;
}
