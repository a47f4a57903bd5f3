export { clearLockState, lockStateKeyPrefix } from "./lockState";
