import { bytesToBase64Url } from "../lib/base64url";
import type { BackupSnapshotEntry, KeyBackup, PasswordBackup } from "../service";
import { backupSnapshot, openBackup, reencryptBackups, sealBackup, type SealedBackup } from "./backup";
import { sameBytes } from "./bytes";
import { x25519PublicKey } from "./x25519";
import type { IdentityKeyHolder, IdentityKeyPair } from "./identityKey";
import type { RecoveredKey } from "./recoveredKeys";

/** The service's device-key endpoints, as service/endpoints.ts gives them. */
export interface DeviceKeyService {
  publishDeviceKey(publicKey: string): Promise<unknown>;
  uploadKeyBackup(backup: SealedBackup): Promise<unknown>;
  fetchKeyBackups(): Promise<KeyBackup[]>;
  recoverDevices(sourceDeviceIds: string[]): Promise<unknown>;
  /** The public key the service holds for this device of the signed-in user (base64url), null when none is found. */
  fetchOwnDeviceKey(deviceId: string): Promise<string | null>;
  changePassword(request: {
    oldPassword: string;
    newPassword: string;
    backups: PasswordBackup[];
    backupSnapshot: BackupSnapshotEntry[];
  }): Promise<unknown>;
}

export interface RecoveredKeys {
  storeRecoveredKey(deviceId: string, secret: Uint8Array): Promise<void>;
  listRecoveredKeys(): Promise<RecoveredKey[]>;
}

export interface RememberedPassword {
  get(): string;
  set(password: string): void;
}

/** The signed-in account and this installation's device at the service. */
export interface DeviceSession {
  userId: string;
  deviceId: string;
}

/**
 * This device's identity at the service: publishing its public key and a
 * password-sealed backup of its secret, recovering the secrets of the user's
 * other devices from their backups, and re-sealing every backup when the
 * password changes.
 */
export class DeviceKeys {
  private session: DeviceSession | null = null;
  private publishing: { key: string; run: Promise<IdentityKeyPair> } | null = null;
  private published: string | null = null;
  /**
   * The password the sign-in that started this session was accepted with,
   * while the session's start (its recovery and first publish) runs; null
   * otherwise. Only then is it known to be the account's current password:
   * later in the session another device may have changed it.
   */
  private signInPassword: string | null = null;

  constructor(
    private readonly identity: IdentityKeyHolder,
    private readonly recovered: RecoveredKeys,
    private readonly service: DeviceKeyService,
    private readonly password: RememberedPassword,
  ) {
    identity.restoreWith(() => this.restoreFromOwnBackup());
  }

  /**
   * This device's pair from its own backup at the service, for a key file the
   * keyring in use will never open (a keyring reset or replaced). Only a pair
   * whose public key is the one the service holds for this device is taken:
   * the files sent to this device were wrapped for that key, and nothing is
   * published over it. The pair is then kept in the key file under the
   * keyring in use. Null when there is no such backup, no password to open
   * it, or the backup holds another pair.
   */
  private async restoreFromOwnBackup(): Promise<IdentityKeyPair | null> {
    const password = this.password.get();
    const deviceId = this.session?.deviceId;
    if (password === "" || deviceId === undefined) return null;
    const own = (await this.service.fetchKeyBackups()).filter((backup) => backup.deviceId === deviceId);
    if (own.length === 0) return null;
    const secret = await openBackup(own[own.length - 1]!, password);
    if (secret === null) return null;
    if (secret.length !== 32) {
      secret.fill(0);
      return null;
    }
    const pair: IdentityKeyPair = { secret, public: await x25519PublicKey(secret) };
    const published = await this.service.fetchOwnDeviceKey(deviceId);
    if (published !== bytesToBase64Url(pair.public)) {
      secret.fill(0);
      return null;
    }
    // Kept for this page even when the keyring cannot store it now (locked):
    // the next page restores it again.
    await this.identity.save(pair).catch(() => undefined);
    return pair;
  }

  getIdentityKey(): Promise<IdentityKeyPair> {
    return this.identity.getIdentityKey();
  }

  /**
   * Starts a signed-in session: publishes this device's key, then recovers
   * the backups of the user's devices. When this page had to make a new pair,
   * recovery goes first, so that the old secret of this very device is kept
   * before its backup is replaced by one of the new secret.
   */
  async startSession(session: DeviceSession): Promise<void> {
    this.session = { userId: session.userId, deviceId: session.deviceId };
    const password = this.password.get();
    this.signInPassword = password === "" ? null : password;
    try {
      await this.startSessionKeys();
    } finally {
      this.signInPassword = null;
    }
  }

  private async startSessionKeys(): Promise<void> {
    const { created } = await this.identity.load();
    if (created) {
      // A failed recovery still lets the key be published (its backup step
      // keeps an older secret of this device before replacing it); the
      // failure is reported afterwards.
      const recovery = await this.recoverKeyBackups().then(
        () => null,
        (failure: unknown) => ({ failure }),
      );
      await this.publishDeviceKey();
      if (recovery) throw recovery.failure;
    } else {
      await this.publishDeviceKey();
      await this.recoverKeyBackups();
    }
  }

  endSession(): void {
    this.session = null;
    this.signInPassword = null;
    this.publishing = null;
    this.published = null;
  }

  /**
   * Makes sure the service has this device's public key and a backup of its
   * secret. Concurrent callers share one run, and a run that succeeded for
   * this account, device, pair and password is not repeated.
   */
  async publishDeviceKey(): Promise<IdentityKeyPair> {
    const pair = await this.identity.getIdentityKey();
    const key = this.runKey(pair);
    if (this.published === key) return pair;
    if (this.publishing?.key === key) return this.publishing.run;
    const run = this.publish(pair, key);
    this.publishing = { key, run };
    try {
      return await run;
    } finally {
      if (this.publishing?.run === run) this.publishing = null;
    }
  }

  private runKey(pair: IdentityKeyPair): string {
    const session = this.session;
    return [session?.userId ?? "", session?.deviceId ?? "", bytesToBase64Url(pair.public), this.password.get()].join(
      "\n",
    );
  }

  private async publish(pair: IdentityKeyPair, key: string): Promise<IdentityKeyPair> {
    await this.service.publishDeviceKey(bytesToBase64Url(pair.public));
    const password = this.password.get();
    const deviceId = this.session?.deviceId;
    const proven = password === this.signInPassword;
    let complete = true;
    if (password !== "" && deviceId !== undefined) {
      try {
        await this.backUp(pair, password, deviceId, proven);
      } catch {
        // A backup that could not be checked or written is tried again by the next run.
        complete = false;
      }
    }
    if (complete && this.runKey(pair) === key) this.published = key;
    return pair;
  }

  /**
   * Writes a backup only when the service has none of this device or holds
   * one of an earlier pair (whose secret is kept as a recovered key first).
   * A backup the password does not open is left alone while the password is
   * only remembered: it may have been sealed under a newer password by
   * another device, and this one's would undo that. When the sign-in has just
   * proven the password (`proven`), such a backup was sealed under an older
   * one: it is stale, and no device could recover this secret from it.
   */
  private async backUp(pair: IdentityKeyPair, password: string, deviceId: string, proven: boolean): Promise<void> {
    const backups = await this.service.fetchKeyBackups();
    const own = backups.filter((backup) => backup.deviceId === deviceId);
    if (own.length > 0) {
      const secret = await openBackup(own[own.length - 1]!, password);
      if (secret === null) {
        if (proven) await this.service.uploadKeyBackup(await sealBackup(pair.secret, password));
        return;
      }
      const samePair = sameBytes(secret, pair.secret);
      try {
        if (samePair) return;
        await this.recovered.storeRecoveredKey(deviceId, secret);
      } finally {
        secret.fill(0);
      }
    }
    await this.service.uploadKeyBackup(await sealBackup(pair.secret, password));
  }

  /**
   * Keeps the secrets of every backup the remembered password opens; the
   * count of those. This device's own backup is skipped when it holds the
   * pair in use: its entry keeps the secret of the pair this device had
   * before, which files wrapped for this device earlier still need.
   */
  async recoverKeyBackups(): Promise<number> {
    const password = this.password.get();
    if (password === "") return 0;
    const ownDeviceId = this.session?.deviceId;
    const backups = await this.service.fetchKeyBackups();
    const noted: string[] = [];
    for (const backup of backups) {
      const secret = await openBackup(backup, password);
      if (secret === null) continue;
      try {
        if (secret.length !== 32) continue;
        if (backup.deviceId === ownDeviceId && (await this.isCurrentSecret(secret))) continue;
        await this.recovered.storeRecoveredKey(backup.deviceId, secret);
        noted.push(backup.deviceId);
      } finally {
        secret.fill(0);
      }
    }
    if (noted.length > 0) await this.service.recoverDevices(noted);
    return noted.length;
  }

  /** True when `secret` is this device's pair in use; false too when the pair cannot be loaded. */
  private async isCurrentSecret(secret: Uint8Array): Promise<boolean> {
    const pair = await this.identity.getIdentityKey().catch(() => null);
    return pair !== null && sameBytes(pair.secret, secret);
  }

  /**
   * Changes the password with every backup the old password opens sealed
   * again under the new one, in the same request. The service refuses with
   * "backup_changed" when its backups changed since they were read here.
   */
  async changePassword(oldPassword: string, newPassword: string): Promise<void> {
    const backups = await this.service.fetchKeyBackups();
    const resealed = await reencryptBackups(backups, oldPassword, newPassword);
    await this.service.changePassword({
      oldPassword,
      newPassword,
      backups: resealed,
      backupSnapshot: backupSnapshot(backups),
    });
    this.password.set(newPassword);
  }
}
