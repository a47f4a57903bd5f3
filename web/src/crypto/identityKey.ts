import { base64UrlToBytes, bytesToBase64Url } from "../lib/base64url";
import { asError } from "../lib/errorText";
import { ownBytes, randomBytes } from "./bytes";
import { loadIdentityKey, saveIdentityKey } from "../host";
import { x25519PublicKey } from "./x25519";

/** This device's X25519 identity pair: 32-byte secret and public key. */
export interface IdentityKeyPair {
  secret: Uint8Array<ArrayBuffer>;
  public: Uint8Array<ArrayBuffer>;
}

export const invalidIdentityKeyText = "设备身份密钥格式无效";

/**
 * The host's answers for a key file that is sealed but that the keyring in
 * use will never open (its key deleted, or the file sealed by another
 * keyring). Only this device's own key backup can give the pair back then.
 */
export const sealedElsewhereTexts: readonly string[] = [
  "系统密钥环中已没有加密身份密钥所用的密钥（密钥环已被重置或更换），本设备的身份密钥无法再读取，重试无法解决",
  "身份密钥由另一个系统密钥环加密，当前的密钥环无法读取，重试无法解决；换回原来的密钥环后才能读取",
];

export const isSealedElsewhere = (failure: unknown): boolean =>
  failure instanceof Error && sealedElsewhereTexts.includes(failure.message);

/**
 * Gives the pair back from somewhere other than the key file (this device's
 * backup at the service) when the file will never open here; null when it
 * cannot, and the file's own failure stands.
 */
export type IdentityKeyRestorer = () => Promise<IdentityKeyPair | null>;

/** The host's key-file store, as the wrappers in host/identityKey.ts give it. */
export interface IdentityKeyFile {
  load(): Promise<string | null>;
  save(secret: string, publicKey: string): Promise<void>;
}

// The host rejects with its error text; callers get an Error carrying it.
export const hostKeyFile: IdentityKeyFile = {
  load: () => loadIdentityKey().catch((failure: unknown) => Promise.reject(asError(failure))),
  save: (secret, publicKey) =>
    saveIdentityKey(secret, publicKey).catch((failure: unknown) => Promise.reject(asError(failure))),
};

/** The pair the host's key-file text holds: its first two white-space separated tokens. */
export function parseIdentityKeyText(text: string): IdentityKeyPair {
  const tokens = text
    .trim()
    .split(/\s+/)
    .filter((token) => token !== "");
  if (tokens.length < 2) throw new Error(invalidIdentityKeyText);
  return { secret: ownBytes(base64UrlToBytes(tokens[0]!)), public: ownBytes(base64UrlToBytes(tokens[1]!)) };
}

export interface LoadedIdentityKey {
  pair: IdentityKeyPair;
  /** True when the pair was made (and saved) by this load: the host had none. */
  created: boolean;
}

/** Loads the pair from the host's file, or makes and saves one when the host has none. */
export async function loadOrCreateIdentityKey(file: IdentityKeyFile = hostKeyFile): Promise<LoadedIdentityKey> {
  // A failed load (unreadable file, another user's file) rejects here, so that
  // a pair the service may still hold backups of is never replaced.
  const text = await file.load();
  if (text !== null && text.trim() !== "") return { pair: parseIdentityKeyText(text), created: false };
  const secret = randomBytes(32);
  const pair = { secret, public: await x25519PublicKey(secret) };
  await file.save(bytesToBase64Url(pair.secret), bytesToBase64Url(pair.public));
  return { pair, created: true };
}

/** Loads the pair once per page; concurrent callers share the load, and a failed load is tried afresh next time. */
export class IdentityKeyHolder {
  private pending: Promise<LoadedIdentityKey> | null = null;
  private restorer: IdentityKeyRestorer | null = null;

  constructor(private readonly file: IdentityKeyFile) {}

  /** Where a key file sealed elsewhere is answered from (see IdentityKeyRestorer). */
  restoreWith(restorer: IdentityKeyRestorer): void {
    this.restorer = restorer;
  }

  /** Keeps a restored pair in the key file, sealed by the keyring in use. */
  save(pair: IdentityKeyPair): Promise<void> {
    return this.file.save(bytesToBase64Url(pair.secret), bytesToBase64Url(pair.public));
  }

  private async loadOrRestore(): Promise<LoadedIdentityKey> {
    try {
      return await loadOrCreateIdentityKey(this.file);
    } catch (failure) {
      if (!isSealedElsewhere(failure) || !this.restorer) throw failure;
      const pair = await this.restorer().catch(() => null);
      if (!pair) throw failure;
      return { pair, created: false };
    }
  }

  load(): Promise<LoadedIdentityKey> {
    if (!this.pending) {
      const attempt = this.loadOrRestore();
      this.pending = attempt;
      attempt.catch(() => {
        if (this.pending === attempt) this.pending = null;
      });
    }
    return this.pending;
  }

  async getIdentityKey(): Promise<IdentityKeyPair> {
    return (await this.load()).pair;
  }
}
