// What only a signed-in session uses, loaded as one script after the sign-in
// page's first paint: the signed-in layout with every feature behind it, and
// the device-key session (its curve arithmetic is a good part of the bytes).
export { AuthenticatedApp } from "./AuthenticatedApp";
export { endDeviceKeySession, startDeviceKeySession } from "../crypto";
