/**
 * Page side of the host: commands, events and window operations. This is the
 * only module that knows how a call travels (see transport.ts for the wire
 * format and the seam for a fake host).
 */
export { invoke, argumentText, type InvokeArgs, type InvokeOptions } from "./invoke";
export * from "./commands";
export {
  listen,
  unlisten,
  deliverHostEvent,
  windowFocusEvent,
  type EventHandler,
  type UnlistenFn,
  type WindowFocusPayload,
} from "./events";
export { currentWindow } from "./window";
export {
  isDesktopHost,
  setHostTransport,
  bridgeOrigin,
  jsonAnswer,
  rawAnswer,
  errorAnswer,
  type HostAnswer,
  type HostRequest,
  type HostTransport,
} from "./transport";
export * from "./identityKey";
export * from "./device";
export * from "./messageCache";
export * from "./notifications";
export * from "./files";
export * from "./clipboard";
export * from "./lanPeer";
