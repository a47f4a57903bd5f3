import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { FileText, Pencil, Send, X } from "lucide-react";
import { ConfirmDialog, IconButton, TextArea, cx, usePendingOperations } from "../../kit";
import { formatFileSize } from "../../lib/fileSize";
import type { MessageQuote } from "../../service";
import type { AttachmentDrafts, AttachmentSource } from "../conversations";
import type { MemberMap } from "../chat";
import { useCaretAfterCommit } from "./caret";
import { ComposerMoreMenu } from "./ComposerMoreMenu";
import { readClipboardFiles, readClipboardText } from "../transfer";
import { runPaste, type PasteInput, type PasteTarget } from "./paste";
import { isSendKey } from "./sendKey";
import { maxComposerLength, spliceText } from "./text";
import { composerTexts } from "./texts";
import { useMentionPicker } from "./useMentionPicker";
import "./composer.css";

export const composerMaxHeight = 202;

/** What the voice input gets from the composer; it frames the composer's content. */
export interface VoiceInputSlotProps {
  disabled: boolean;
  onSend: (recording: { file: File; durationMs: number }) => void;
  onModeChange: (voiceMode: boolean) => void;
  onBusyChange: (busy: boolean) => void;
  leadingActions: ReactNode;
  children: ReactNode;
}

/** Where the composer reads the system clipboard (the host's commands by default). */
export interface ClipboardReaders {
  files: () => Promise<AttachmentSource[]>;
  text: () => Promise<string>;
}

const hostClipboard: ClipboardReaders = { files: readClipboardFiles, text: readClipboardText };

export interface ComposerProps {
  selected: string;
  group: boolean;
  members: MemberMap | undefined;
  selfId: string;
  drafts: AttachmentDrafts;
  online: boolean;
  sending: boolean;
  /** The conversation's text post is running: the text is read-only. */
  locked: boolean;
  sendWithCtrlEnter: boolean;
  input: RefObject<HTMLTextAreaElement | null>;
  onSend: (event: FormEvent<HTMLFormElement>) => unknown;
  onSendVoice: (recording: { file: File; durationMs: number }) => void;
  voiceDisabled: boolean;
  onCall: () => void;
  callLabel: string;
  reEditing: boolean;
  onCancelEdit: () => void;
  quote: MessageQuote | null;
  onCancelQuote: () => void;
  clipboard?: ClipboardReaders;
  /** The voice input around the content; without it the content stands alone beside the "+" button. */
  renderVoiceInput?: (props: VoiceInputSlotProps) => ReactNode;
}

function PlainFrame({ leadingActions, children }: VoiceInputSlotProps) {
  return (
    <div className="composer-row">
      {leadingActions}
      <div className="composer-content">{children}</div>
    </div>
  );
}

const renderPlainFrame = (props: VoiceInputSlotProps) => <PlainFrame {...props} />;

function pickKeys(event: KeyboardEvent) {
  const { key, keyCode, shiftKey, altKey, ctrlKey, metaKey } = event;
  return { key, keyCode, shiftKey, altKey, ctrlKey, metaKey };
}

function isPasteKey(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "v";
}

/**
 * The input area under the message list: the draft's text with the quote
 * and re-edit banners, the files waiting to be sent, pasting, dropping and
 * picking files, group mentions, and the send button.
 */
export function Composer(props: ComposerProps) {
  const {
    selected,
    group,
    members,
    selfId,
    drafts,
    online,
    sending,
    locked,
    sendWithCtrlEnter,
    input,
    onSend,
    onSendVoice,
    voiceDisabled,
    onCall,
    callLabel,
    reEditing,
    onCancelEdit,
    quote,
    onCancelQuote,
    clipboard = hostClipboard,
    renderVoiceInput = renderPlainFrame,
  } = props;
  const draft = drafts.current;
  const formRef = useRef<HTMLFormElement | null>(null);
  const [voiceMode, setVoiceMode] = useState(false);
  const [voiceBusy, setVoiceBusy] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [screenshotNoticeOpen, setScreenshotNoticeOpen] = useState(false);
  const [pasteCount, setPasteCount] = useState(0);
  const pasteCountRef = useRef(0);
  const pending = usePendingOperations();
  const placeCaret = useCaretAfterCommit(input);

  // A paste may end after the props changed: it reads the newest ones.
  const latest = useRef({ drafts, selected, locked, clipboard });
  latest.current = { drafts, selected, locked, clipboard };

  const mention = useMentionPicker({
    selected,
    enabled: group && !locked,
    members,
    selfId,
    text: draft.text,
    setText: drafts.setText,
    input,
  });

  // A re-edit puts the recalled text into the text area, which voice mode
  // hides: the voice input is made afresh, and a new one starts at the keyboard.
  const [voiceRound, setVoiceRound] = useState(0);
  useLayoutEffect(() => {
    if (reEditing && voiceMode) setVoiceRound((round) => round + 1);
  }, [reEditing, voiceMode]);

  // The voice input is made afresh for each conversation; what it reported belongs to the old one.
  // The text area moves with it: when the keys were left to nobody (the old
  // one went, or the conversation opened from the list or a card), or were in
  // the conversation list the conversation was picked from (its search), the
  // conversation shown takes them.
  useEffect(() => {
    setVoiceMode(false);
    setVoiceBusy(false);
    const frame = requestAnimationFrame(() => {
      const area = input.current;
      const active = document.activeElement;
      if (!area || !area.isConnected || area.hidden || area.disabled) return;
      if (active === null || active === document.body || active.closest(".conversation-panel"))
        area.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [selected, input]);

  useLayoutEffect(() => {
    const area = input.current;
    if (!area || voiceMode) return;
    area.style.height = "auto";
    const height = area.scrollHeight;
    area.style.height = `${Math.min(height, composerMaxHeight)}px`;
    area.style.overflowY = height > composerMaxHeight ? "auto" : "hidden";
  }, [draft.text, selected, voiceMode, input]);

  const writeText = useCallback((conversationId: string, text: string) => {
    const { drafts: now, selected: current } = latest.current;
    if (now.setTextOf) now.setTextOf(conversationId, text);
    else if (conversationId === current) now.setText(text);
  }, []);

  const insertText = useCallback(
    (target: PasteTarget, pasted: string) => {
      const now = latest.current.drafts;
      const { text, caret } = spliceText(now.get(target.conversationId).text, target.start, target.end, pasted);
      placeCaret(target.conversationId, text, caret);
      writeText(target.conversationId, text);
      now.notice(target.conversationId, "");
    },
    [placeCaret, writeText],
  );

  const paste = useCallback(
    async (given: PasteInput) => {
      const area = input.current;
      if (latest.current.locked || !area) return;
      pasteCountRef.current += 1;
      setPasteCount(pasteCountRef.current);
      const end = pending.begin();
      const target: PasteTarget = {
        conversationId: latest.current.selected,
        start: area.selectionStart ?? area.value.length,
        end: area.selectionEnd ?? area.value.length,
      };
      const { clipboard: readers } = latest.current;
      try {
        await runPaste(
          {
            readClipboardFiles: readers.files,
            readClipboardText: readers.text,
            addFiles: (id, files) => latest.current.drafts.add(id, files),
            insertText,
            setNotice: (id, text) => latest.current.drafts.notice(id, text),
          },
          target,
          given,
        );
      } finally {
        pasteCountRef.current -= 1;
        setPasteCount(pasteCountRef.current);
        end();
      }
    },
    [input, insertText, pending],
  );
  const pasting = pasteCount > 0;

  const addPicked = (files: File[]) => {
    if (files.length > 0) void drafts.add(selected, files);
    input.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mention.onKeyDown(event)) return;
    const composing = event.nativeEvent.isComposing || event.keyCode === 229;
    if (event.key === "Escape" && reEditing && !composing) {
      event.preventDefault();
      if (!locked) onCancelEdit();
      return;
    }
    if (isPasteKey(event)) {
      event.preventDefault();
      void paste({});
      return;
    }
    if (isSendKey({ ...pickKeys(event), isComposing: event.nativeEvent.isComposing }, sendWithCtrlEnter)) {
      event.preventDefault();
      formRef.current?.requestSubmit();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    event.preventDefault();
    if (locked) return;
    const data = event.clipboardData;
    void paste({ eventFiles: Array.from(data?.files ?? []), eventText: data?.getData("text/plain") ?? "" });
  };

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    if (pasteCountRef.current > 0 || voiceBusy || voiceMode) {
      event.preventDefault();
      return;
    }
    void onSend(event);
  };

  const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const onDragOver = (event: DragEvent<HTMLFormElement>) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    if (!locked) setDragging(true);
  };
  const onDragLeave = (event: DragEvent<HTMLFormElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !event.currentTarget.contains(next)) setDragging(false);
  };
  const onDrop = (event: DragEvent<HTMLFormElement>) => {
    event.preventDefault();
    setDragging(false);
    if (locked) return;
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length > 0) void drafts.add(selected, files);
  };

  const checking = draft.checking > 0;
  const sendDisabled =
    !online ||
    voiceBusy ||
    voiceMode ||
    sending ||
    pasting ||
    checking ||
    (draft.text.trim() === "" && draft.attachments.length === 0);

  const content = (
    <>
      {reEditing ? (
        <div className="composer-reedit composer-banner" role="status">
          <Pencil size={16} aria-hidden="true" />
          <div className="composer-banner-text">
            <strong>{composerTexts.reEditTitle}</strong>
            <span>{composerTexts.reEditHint}</span>
          </div>
          <IconButton
            aria-label={composerTexts.cancelEdit}
            title={composerTexts.cancelEditTitle}
            disabled={locked}
            onClick={onCancelEdit}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      {quote ? (
        <div className="composer-quote composer-banner" role="status" aria-label={composerTexts.quoteLabel}>
          <div className="composer-banner-text">
            <span>
              {composerTexts.quoting}
              <strong>{quote.senderName}</strong>
            </span>
            <span>{quote.recalled ? composerTexts.quoteRecalled : quote.summary}</span>
          </div>
          <IconButton
            aria-label={composerTexts.cancelQuote}
            title={composerTexts.cancelQuote}
            disabled={locked}
            onClick={onCancelQuote}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      {draft.attachments.length > 0 ? (
        <div className="composer-attachments" aria-label={composerTexts.attachments}>
          {draft.attachments.map((attachment) => (
            <div key={attachment.id} className="composer-attachment" title={attachment.source.name}>
              {attachment.url ? (
                <img className="composer-attachment-preview" src={attachment.url} alt="" />
              ) : (
                <FileText className="composer-attachment-icon" size={22} aria-hidden="true" />
              )}
              <div className="composer-attachment-text">
                <strong>{attachment.source.name}</strong>
                <span>{formatFileSize(attachment.source.size)}</span>
              </div>
              <IconButton
                aria-label={composerTexts.removeAttachment(attachment.source.name)}
                disabled={locked}
                onClick={() => drafts.remove(attachment.id)}
              >
                <X size={14} aria-hidden="true" />
              </IconButton>
            </div>
          ))}
        </div>
      ) : null}
      <TextArea
        ref={input}
        variant="composer"
        rows={1}
        hidden={voiceMode}
        data-conversation={selected}
        data-window-keys=""
        maxLength={maxComposerLength}
        placeholder={composerTexts.placeholder}
        aria-label={composerTexts.placeholder}
        value={draft.text}
        readOnly={locked}
        {...mention.aria}
        onChange={(event) => {
          drafts.setText(event.target.value);
          mention.sync();
        }}
        onSelect={mention.sync}
        onBlur={mention.onBlur}
        onCompositionStart={mention.onCompositionStart}
        onCompositionEnd={mention.onCompositionEnd}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
      />
    </>
  );

  return (
    <form
      ref={formRef}
      className={cx("composer", dragging && "composer-dragging")}
      onSubmit={onSubmit}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div className="composer-editor" aria-label={composerTexts.editor} role="group">
        <div className="composer-voice" key={`${voiceRound}:${selected}`}>
          {renderVoiceInput({
            disabled: voiceDisabled || !online || locked || sending || reEditing || Boolean(quote?.recalled),
            onSend: onSendVoice,
            onModeChange: setVoiceMode,
            onBusyChange: setVoiceBusy,
            leadingActions: (
              <ComposerMoreMenu
                disabled={locked || voiceBusy}
                onSelect={addPicked}
                onScreenshot={() => setScreenshotNoticeOpen(true)}
                onCall={onCall}
                callLabel={callLabel}
              />
            ),
            children: content,
          })}
        </div>
        {checking || pasting ? (
          <div className="composer-notice" role="status">
            {composerTexts.checking}
          </div>
        ) : null}
        {draft.notice !== "" ? (
          <div className="composer-notice" role="status">
            {draft.notice}
          </div>
        ) : null}
      </div>
      <div className="composer-tools composer-send-tools">
        <IconButton
          variant="primary"
          shape="circle"
          type="submit"
          className="icon-button send-button"
          aria-label={composerTexts.send}
          title={sendWithCtrlEnter ? composerTexts.sendTitleCtrlEnter : composerTexts.sendTitleEnter}
          disabled={sendDisabled}
        >
          <Send size={18} aria-hidden="true" />
        </IconButton>
      </div>
      {mention.popup}
      <ConfirmDialog
        open={screenshotNoticeOpen}
        title={composerTexts.noticeTitle}
        description={composerTexts.screenshotNotice}
        confirmText={composerTexts.noticeConfirm}
        onConfirm={() => setScreenshotNoticeOpen(false)}
      />
    </form>
  );
}
