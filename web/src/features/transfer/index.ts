// File transfer: the native file bridge, the transfer registry, uploads, downloads and the file card, attachment drafts, voice playback.
export {
  fileChunkSize,
  NativeAttachment,
  mimeFromFileName,
  readClipboardFiles,
  readClipboardText,
  toBlob,
  isFileCachedLocally,
  storeDownloadedFile,
  runDownloadedFileAction,
  copyText,
  copyFile,
  releaseSource,
  type FileLike,
} from "./fileBridge";
export {
  TransferRegistry,
  transferRegistry,
  putTransfer,
  listTransfers,
  subscribeTransfers,
  updateTransfer,
  finishTransfer,
  removeTransfer,
  transferRemovalDelayMs,
  isTransferBusy,
  PauseGate,
  authedFetch,
  createAuthedFetch,
  type TransferRecord,
} from "./registry";
export { UploadManager, SourceFileMismatchError, type UploadServices } from "./uploadManager";
export { fileDigest } from "./fileDigest";
export { BlobCache, sharedBlobCache, blobCacheLimit, type BlobLease } from "./blobCache";
export { Downloader } from "./downloader";
export { FileCardController, previewSizeLimit } from "./fileCard";
export { FileMessage, fileMenuItems, type FileMessageHandle, type FileMenuItem } from "./FileMessage";
export { TransferProgressOverlay, UploadTaskRow } from "./TransferProgress";
export { VoiceBubble, VoicePlayer, type VoicePlayerHandle } from "./VoicePlayer";
export {
  claimVoicePlayback,
  stopVoicePlayback,
  voiceSeconds,
  voiceMinDurationMs,
  voiceMaxDurationMs,
  voiceSampleRate,
} from "./voicePlayback";
export { useAttachmentDrafts, DraftBook, isDuplicateAttachment, maxFileSize } from "./drafts";
export { DraftsStrip } from "./DraftsStrip";

import type { AuthSession, Message } from "../../service";
import type { UploadManagerFactory } from "../conversations";
import { UploadManager } from "./uploadManager";

/** The controller's seam: one upload manager per signed-in session and device. */
export const createUploadManager: UploadManagerFactory = (auth: AuthSession, onPosted: (message: Message) => void) =>
  new UploadManager(auth, onPosted);

/** The registry as the conversation controller reads it. */
export { transferSource } from "./registry";
