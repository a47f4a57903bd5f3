import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Eye, FileText, FolderOpen, Play, Save, Copy, X, type LucideIcon } from "lucide-react";
import { Button, Modal, Notice } from "../../kit";
import { formatFileSize } from "../../lib/fileSize";
import { middleEllipsis } from "../../lib/ellipsis";
import { sizeNumber } from "../../lib/seq";
import type { MessageFile } from "../../service";
import { FileCardController, isPreviewable, type CardAuth, type FileCardServices } from "./fileCard";
import { copyFile } from "./fileBridge";
import { TransferProgressOverlay } from "./TransferProgress";
import { VoicePlayer, type VoicePlayerHandle } from "./VoicePlayer";
import { downloadTexts } from "./texts";
import "./transfer.css";

/** What the chat pane's message menu may do with a card. */
export interface FileMessageHandle {
  readBlob: () => Promise<Blob>;
  open: () => Promise<void>;
  save: () => Promise<void>;
  reveal: () => Promise<void>;
  cancel: () => void;
  getState: () => { loading: boolean; local: boolean; failed: boolean };
}

export interface FileMessageProps {
  file: MessageFile;
  auth: CardAuth;
  /** Called with the card's handle when it appears, and with null when it goes. */
  onHandle?: (handle: FileMessageHandle | null) => void;
  onStateChange?: () => void;
  /** Tests replace the card's services. */
  services?: Partial<FileCardServices>;
}

/** The menu items of a file message's card, in their order. */
export interface FileMenuItem {
  label: string;
  icon: LucideIcon;
  run: () => unknown;
}

export function fileMenuItems(file: MessageFile, handle: FileMessageHandle | undefined): FileMenuItem[] {
  if (!handle) return [];
  const state = handle.getState();
  if (state.loading) return [{ label: "取消下载", icon: X, run: handle.cancel }];
  const items: FileMenuItem[] = [
    { label: isPreviewable(file.mime) ? "查看" : "打开", icon: Eye, run: handle.open },
    { label: "复制", icon: Copy, run: () => copyFile(file, handle.readBlob) },
    { label: "另存为", icon: Save, run: handle.save },
  ];
  if (state.local) items.push({ label: "打开文件所在目录", icon: FolderOpen, run: handle.reveal });
  return items;
}

/** A file message: its card with name, size, inline image, progress and actions; a voice message plays. */
export function FileMessage({ file, auth, onHandle, onStateChange, services }: FileMessageProps) {
  const [controller] = useState(() => new FileCardController(file, auth, services));
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
  // A file named and typed as a picture may hold anything: one that does not
  // decode gets the card's own line instead of the web view's broken-image mark.
  const [brokenPreview, setBrokenPreview] = useState<string | null>(null);
  const voice = useRef<VoicePlayerHandle | null>(null);
  const isVoice = (file.voiceDurationMs ?? 0) > 0;

  useEffect(() => {
    controller.onCancel = () => voice.current?.stop();
    controller.mount();
    const handle: FileMessageHandle = {
      readBlob: controller.readBlob,
      open: () => (isVoice && voice.current ? voice.current.play() : controller.open()),
      save: controller.save,
      reveal: controller.reveal,
      cancel: controller.cancel,
      getState: () => {
        const s = controller.getState();
        return { loading: s.loading || s.busy, local: s.local, failed: s.failed };
      },
    };
    onHandle?.(handle);
    return () => {
      onHandle?.(null);
      controller.unmount();
    };
    // One controller per file: the chat pane keys cards by message.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  const last = useRef(state);
  useEffect(() => {
    const before = last.current;
    last.current = state;
    if (
      before.loading !== state.loading ||
      before.busy !== state.busy ||
      before.local !== state.local ||
      before.failed !== state.failed
    ) {
      onStateChange?.();
    }
  }, [state, onStateChange]);

  const size = sizeNumber(file.size);
  const showProgress = state.loading || state.failed;
  const overlay = showProgress ? (
    <TransferProgressOverlay
      progress={state.progress}
      paused={state.paused}
      failed={state.failed && !state.loading}
      onPause={state.loading ? controller.pause : undefined}
      onResume={
        state.failed && !state.loading ? () => void controller.open().catch(() => undefined) : controller.resume
      }
      onCancel={state.loading ? controller.cancel : undefined}
      transferred={Math.round(state.progress * size)}
      size={size}
      networkBytes={state.fetched}
    />
  ) : null;

  if (isVoice) {
    return (
      <div className="file-message file-voice-message">
        <VoicePlayer
          ref={voice}
          id={file.id}
          durationMs={file.voiceDurationMs}
          readBlob={controller.readBlob}
          downloadProgress={state.progress}
        />
        {state.text !== "" ? <small className="file-card-error">{state.text}</small> : null}
      </div>
    );
  }

  const previewable = isPreviewable(file.mime);
  const media = file.mime.startsWith("audio/") || file.mime.startsWith("video/");
  const image = file.mime.startsWith("image/");
  const Icon = media ? Play : FileText;
  return (
    <div className="file-message file-transfer-card">
      <div className="file-card">
        <Button
          variant="ghost"
          className="file-card-heading"
          disabled={state.loading || state.busy}
          aria-label={`${previewable ? downloadTexts.view : downloadTexts.open}${file.filename}`}
          onClick={() => void controller.open().catch(() => undefined)}
        >
          <Icon size={18} aria-hidden="true" />
          <span className="file-card-name" title={file.filename}>
            {middleEllipsis(file.filename)}
          </span>
          <small className="file-card-size">{formatFileSize(size)}</small>
        </Button>
        {image && state.previewUrl ? (
          state.previewUrl === brokenPreview ? (
            <small className="file-card-unviewable">{downloadTexts.cannotPreview}</small>
          ) : (
            <img
              className="file-preview"
              src={state.previewUrl}
              alt={file.filename}
              onError={() => setBrokenPreview(state.previewUrl)}
            />
          )
        ) : null}
        {overlay}
      </div>
      {state.text !== "" ? (
        <Notice tone="danger" className="file-card-error">
          {state.text}
        </Notice>
      ) : null}
      {state.previewOpen && state.previewUrl ? (
        <Modal
          title={file.filename}
          size="wide"
          mobile="fullscreen"
          className="file-preview-dialog"
          onClose={controller.closePreview}
          headerActions={
            <Button
              variant="secondary"
              size="small"
              loading={state.busy}
              onClick={() => void controller.save().catch(() => undefined)}
            >
              {downloadTexts.saveAs}
            </Button>
          }
        >
          <div
            className="file-preview-stage"
            onClick={(event) => {
              if (event.target === event.currentTarget) controller.closePreview();
            }}
          >
            {state.previewFailed ? (
              <p className="file-preview-failed">{downloadTexts.cannotPreview}</p>
            ) : image ? (
              <img src={state.previewUrl} alt={file.filename} onError={controller.previewError} />
            ) : file.mime.startsWith("audio/") ? (
              <audio src={state.previewUrl} controls autoPlay onError={controller.previewError} />
            ) : (
              <video src={state.previewUrl} controls autoPlay onError={controller.previewError} />
            )}
          </div>
          {/* The card's own line is behind the preview: what its actions report shows here too. */}
          {state.text !== "" ? (
            <Notice tone="danger" className="file-preview-error">
              {state.text}
            </Notice>
          ) : null}
        </Modal>
      ) : null}
    </div>
  );
}
