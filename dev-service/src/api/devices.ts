// Device keys and their password-encrypted backups.
import { authenticate, type Core } from "../core.ts";
import { badRequest } from "../errors.ts";
import { fixedBytes } from "../encoding.ts";
import { requireIdList, requireInt, requireObject } from "../validate.ts";

export function registerDevices(core: Core): void {
  const { router, state } = core;

  router.add("PUT", "/devices/key", (ctx) => {
    const { session } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const device = state.devices.get(session.deviceId)!;
    device.publicKey = fixedBytes(body.publicKey, 32, "invalid_public_key");
    return undefined;
  });

  router.add("PUT", "/devices/key-backup", (ctx) => {
    const { session } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const version = requireInt(body.version, "invalid_backup", 1, 1);
    const device = state.devices.get(session.deviceId)!;
    device.backup = {
      version,
      salt: fixedBytes(body.salt, 16, "invalid_backup"),
      nonce: fixedBytes(body.nonce, 12, "invalid_backup"),
      ciphertext: fixedBytes(body.ciphertext, 48, "invalid_backup"),
    };
    return undefined;
  });

  router.add("GET", "/devices/key-backups", (ctx) => {
    const { user } = authenticate(core, ctx);
    const backups = state
      .devicesOf(user.id)
      .filter((d) => d.backup)
      .map((d) => ({ deviceId: d.id, ...d.backup! }));
    return { backups };
  });

  // The client names the devices whose backups it could open; their secrets
  // now live on the calling device too. The stand-in only checks the names.
  router.add("POST", "/devices/recover", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const ids = requireIdList(body.sourceDeviceIds, "invalid_device", 1000);
    for (const id of ids) {
      const device = state.devices.get(id);
      if (!device || device.userId !== user.id || !device.backup) throw badRequest("invalid_device");
    }
    return undefined;
  });
}
