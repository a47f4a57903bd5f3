import type { AuthSession, RealtimeEvent, RealtimeReceiver } from "../../../service";
import type { EngineDeps } from "../engine";
import type { ControllerInputs } from "../useConversationController";
import type { FakeMessageService } from "./fakeService";

/**
 * The engine's outside world for a controller's tests: `service` answers every
 * request, the storage is `storage`, the page always has the user's attention
 * and `emit` plays a realtime event to the connection the engine opened.
 */
export function fakeEngineDeps(service: FakeMessageService): {
  engine: Partial<EngineDeps>;
  storage: Map<string, string>;
  /** The record store's texts by key. */
  records: Map<string, string>;
  emit: (event: RealtimeEvent) => void;
} {
  let receiver: RealtimeReceiver = () => {};
  const storage = new Map<string, string>();
  const records = new Map<string, string>();
  const engine: Partial<EngineDeps> = {
    request: service.request,
    cacheMessages: () => {},
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    records: { load: async (k) => records.get(k) ?? null, save: async (k, v) => void records.set(k, v) },
    subscribeStorage: () => () => {},
    createConnection: (r) => {
      receiver = r;
      return { start: () => {}, stop: () => {}, webRtcSignal: () => {} };
    },
    dismissConversationNotifications: async () => null,
    attention: { visible: () => true, focused: () => true, subscribe: () => () => {} },
  };
  return { engine, storage, records, emit: (event) => receiver(event) };
}

/** The controller's inputs for `auth` signed in on `platform`, the window unlocked and in view. */
export function unlockedInputs(auth: AuthSession, platform: string): ControllerInputs {
  return {
    platform,
    auth,
    signOut: async () => {},
    locked: false,
    isLocked: () => false,
    conversationObscured: false,
    onNotificationOpen: () => {},
  };
}
