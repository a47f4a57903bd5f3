// Presence of the user's devices for direct transfers on the local network.
import { authenticate, type Core } from "../core.ts";
import { badRequest } from "../errors.ts";
import { LAN_PRESENCE_MS } from "../realtime.ts";
import { requireObject } from "../validate.ts";

export function registerLan(core: Core): void {
  const { router, state, clock } = core;

  router.add("POST", "/lan/presence", (ctx) => {
    const { session } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    if (typeof body.visible !== "boolean") throw badRequest("invalid_request");
    const device = state.devices.get(session.deviceId)!;
    // A device is only reachable for signalling while its realtime connection is up.
    const visible = body.visible && core.hub.deviceConnected(device.id);
    device.lanVisibleUntil = visible ? clock.now() + LAN_PRESENCE_MS : 0;
    return { visible };
  });

  router.add("GET", "/lan/devices", (ctx) => {
    const { session, user } = authenticate(core, ctx);
    const now = clock.now();
    const devices = state
      .devicesOf(user.id)
      .filter((d) => d.id !== session.deviceId && d.lanVisibleUntil > now && core.hub.deviceConnected(d.id))
      .map((d) => ({ deviceId: d.id, name: d.name, displayName: user.displayName, platform: d.platform }));
    return { devices };
  });
}
