// Sign-in, token refresh and sign-out, the profile and the password.
import { randomBytes } from "node:crypto";
import { create } from "@bufbuild/protobuf";
import { authenticate, type Core } from "../core.ts";
import { fixedBytes } from "../encoding.ts";
import { HttpError, badRequest, conflict, unauthorized } from "../errors.ts";
import { ProfileUpdatedSchema } from "../gen/vemora/v1/envelope_pb.ts";
import type { RequestContext } from "../http.ts";
import type { PowChallenges } from "../pow.ts";
import type { Device, Session, User } from "../state.ts";
import { optionalString, requireInt, requireObject, requireString } from "../validate.ts";

export const REFRESH_COOKIE = "vemora_refresh";

function token(): string {
  return randomBytes(32).toString("base64url");
}

class Attempts {
  private readonly failures = new Map<string, number[]>();
  constructor(private readonly core: Core) {}

  limited(key: string): boolean {
    return this.recent(key).length >= this.core.options.attemptLimit;
  }
  fail(key: string): void {
    this.failures.set(key, [...this.recent(key), this.core.clock.now()]);
  }
  clear(key: string): void {
    this.failures.delete(key);
  }
  private recent(key: string): number[] {
    const since = this.core.clock.now() - this.core.options.attemptWindowMs;
    return (this.failures.get(key) ?? []).filter((t) => t > since);
  }
}

export function registerAuth(core: Core, pow: PowChallenges): void {
  const { router, state, clock, options } = core;
  const attempts = new Attempts(core);

  const sessionAnswer = (ctx: RequestContext, session: Session, user: User, device: Device) => {
    const answer: Record<string, unknown> = {
      accessToken: session.accessToken,
      sessionId: session.id,
      deviceId: session.deviceId,
      accessTokenExpiresAt: new Date(session.accessExpiresAt).toISOString(),
      user: { id: user.id, accountNumber: user.accountNumber, displayName: user.displayName, avatarId: user.avatarId },
    };
    if (device.clientKind === "NATIVE") {
      answer.refreshToken = session.refreshToken;
    } else {
      ctx.responseHeaders["Set-Cookie"] =
        `${REFRESH_COOKIE}=${session.refreshToken}; Path=/api/v1/auth; HttpOnly; SameSite=Lax; Max-Age=${Math.floor(options.refreshTtlMs / 1000)}`;
    }
    return answer;
  };

  router.add("POST", "/auth/pow/challenge", () => pow.issue());

  router.add("POST", "/auth/login", (ctx) => {
    const body = requireObject(ctx.body);
    const accountNumber = requireString(body.accountNumber, "invalid_credentials", { max: 32 });
    const password = requireString(body.password, "invalid_credentials", { max: 100 });
    const deviceName = requireString(body.deviceName ?? "", "invalid_device_name", { min: 0, max: 200 });
    const platform = requireString(body.platform, "invalid_platform", { max: 16 });
    const clientKind = body.clientKind === "NATIVE" ? "NATIVE" : body.clientKind === "WEB" ? "WEB" : null;
    if (!clientKind) throw badRequest("invalid_client_kind");
    const pw = body.pow && typeof body.pow === "object" ? (body.pow as Record<string, unknown>) : {};
    if (!pow.redeem(pw.challengeId, pw.nonce)) throw badRequest("pow_insufficient");
    if (attempts.limited(accountNumber)) throw new HttpError(429, "rate_limited");
    const user = state.usersByNumber.get(accountNumber);
    if (!user || !state.checkPassword(user, password)) {
      attempts.fail(accountNumber);
      // An ordinary refusal, never 401: the client only refreshes tokens on 401.
      throw badRequest("invalid_credentials");
    }
    attempts.clear(accountNumber);

    let device: Device | undefined;
    const wanted =
      typeof body.deviceId === "string" && /^[A-Za-z0-9._:-]{1,128}$/.test(body.deviceId) ? body.deviceId : null;
    if (wanted) {
      const existing = state.devices.get(wanted);
      if (existing?.userId === user.id) device = existing;
      else if (!existing) device = newDevice(wanted);
    }
    device ??= newDevice(state.newId("dev"));
    function newDevice(id: string): Device {
      const d: Device = {
        id,
        userId: user!.id,
        name: "",
        platform: "",
        clientKind: "",
        publicKey: null,
        backup: null,
        lanVisibleUntil: 0,
      };
      state.devices.set(id, d);
      return d;
    }
    device.name = deviceName;
    device.platform = platform;
    device.clientKind = clientKind;

    const now = clock.now();
    const session: Session = {
      id: state.newId("ses"),
      userId: user.id,
      deviceId: device.id,
      accessToken: token(),
      accessExpiresAt: now + options.accessTtlMs,
      refreshToken: token(),
      refreshExpiresAt: now + options.refreshTtlMs,
      revoked: false,
    };
    state.addSession(session);
    ctx.userId = user.id;
    return sessionAnswer(ctx, session, user, device);
  });

  router.add("POST", "/auth/refresh", (ctx) => {
    const body = ctx.body === undefined ? {} : requireObject(ctx.body);
    const presented = typeof body.refreshToken === "string" ? body.refreshToken : ctx.cookies.get(REFRESH_COOKIE);
    const session = presented ? state.sessionsByRefresh.get(presented) : undefined;
    if (!session && presented) {
      // A second refresh that lost the race against a rotation of the same
      // session: the client tries again with the token the winner brought.
      const rotated = state.rotatedRefresh.get(presented);
      const now = clock.now();
      const live = rotated && !rotated.session.revoked && rotated.session.refreshExpiresAt > now;
      if (live && now - rotated.at < options.refreshRaceGraceMs) {
        throw conflict("refresh_raced");
      }
    }
    if (!session || session.revoked || session.refreshExpiresAt <= clock.now()) throw unauthorized();
    const user = state.users.get(session.userId);
    const device = state.devices.get(session.deviceId);
    if (!user || !device) throw unauthorized();
    // Rotation: the presented refresh token and the old access token stop working now.
    state.rotateSession(session, token(), token(), options.refreshRaceGraceMs);
    const now = clock.now();
    session.accessExpiresAt = now + options.accessTtlMs;
    session.refreshExpiresAt = now + options.refreshTtlMs;
    ctx.userId = user.id;
    return sessionAnswer(ctx, session, user, device);
  });

  router.add("POST", "/auth/logout", (ctx) => {
    let session: Session | undefined;
    if (ctx.req.headers.authorization) {
      session = authenticate(core, ctx).session;
    } else {
      const presented = ctx.cookies.get(REFRESH_COOKIE);
      session = presented ? state.sessionsByRefresh.get(presented) : undefined;
      if (!session) throw unauthorized();
    }
    state.revokeSession(session);
    core.hub.drop({ sessionId: session.id });
    ctx.responseHeaders["Set-Cookie"] = `${REFRESH_COOKIE}=; Path=/api/v1/auth; HttpOnly; SameSite=Lax; Max-Age=0`;
    return undefined;
  });

  router.add("PUT", "/auth/profile", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const displayName = requireString(body.displayName, "invalid_display_name", { max: 80 }).trim();
    if (displayName.length === 0) throw badRequest("invalid_display_name");
    const avatarId = body.avatarId === undefined ? user.avatarId : requireInt(body.avatarId, "invalid_avatar", 1, 31);
    user.displayName = displayName;
    user.avatarId = avatarId;
    core.hub.pushToUsers(state.audienceOf(user.id), {
      case: "profileUpdated",
      value: create(ProfileUpdatedSchema, { userId: user.id, displayName, avatarId }),
    });
    return { displayName, avatarId };
  });

  router.add("PUT", "/auth/password", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const oldPassword = requireString(body.oldPassword, "incorrect_password", { min: 0, max: 100 });
    const newPassword = optionalString(body.newPassword, "invalid_new_password", 100) ?? "";
    const backups = Array.isArray(body.backups) ? body.backups : null;
    const snapshot = Array.isArray(body.backupSnapshot) ? body.backupSnapshot : null;
    if (!backups || !snapshot) throw badRequest("invalid_request");
    const key = `password:${user.id}`;
    if (attempts.limited(key)) throw new HttpError(429, "rate_limited");
    if (!state.checkPassword(user, oldPassword)) {
      attempts.fail(key);
      throw badRequest("incorrect_password");
    }
    attempts.clear(key);
    const length = [...newPassword].length;
    if (length < 6 || length > 32 || newPassword.trim().length === 0 || newPassword === oldPassword) {
      throw badRequest("invalid_new_password");
    }
    // The snapshot must name exactly the backups held now.
    const current = state.devicesOf(user.id).filter((d) => d.backup);
    const held = new Map(current.map((d) => [d.id, d.backup!.ciphertext]));
    const seen = new Map<string, string>();
    for (const entry of snapshot) {
      if (!entry || typeof entry !== "object") throw badRequest("invalid_request");
      const { deviceId, ciphertext } = entry as Record<string, unknown>;
      if (typeof deviceId !== "string" || typeof ciphertext !== "string") throw badRequest("invalid_request");
      seen.set(deviceId, ciphertext);
    }
    const changed = seen.size !== held.size || [...held].some(([id, c]) => seen.get(id) !== c);
    if (changed) throw conflict("backup_changed");
    const updates = backups.map((entry) => {
      if (!entry || typeof entry !== "object") throw badRequest("invalid_request");
      const b = entry as Record<string, unknown>;
      const deviceId = requireString(b.deviceId, "invalid_request", { max: 128 });
      if (!held.has(deviceId) || b.previousCiphertext !== held.get(deviceId)) throw conflict("backup_changed");
      return {
        deviceId,
        salt: fixedBytes(b.salt, 16, "invalid_backup"),
        nonce: fixedBytes(b.nonce, 12, "invalid_backup"),
        ciphertext: fixedBytes(b.ciphertext, 48, "invalid_backup"),
      };
    });
    for (const u of updates) {
      const device = state.devices.get(u.deviceId)!;
      device.backup = { version: 1, salt: u.salt, nonce: u.nonce, ciphertext: u.ciphertext };
    }
    state.setPassword(user, newPassword);
    return undefined;
  });
}
