// The composer and the mention picker.
export {
  Composer,
  composerMaxHeight,
  type ComposerProps,
  type ClipboardReaders,
  type VoiceInputSlotProps,
} from "./Composer";
export { ComposerSlot, type ComposerSlotExtras } from "./ComposerSlot";
export { isSendKey, type SendKeyEvent } from "./sendKey";
export { findMentionQuery, type MentionQuery } from "./mentionQuery";
export { maxComposerLength, cutToLength } from "./text";
