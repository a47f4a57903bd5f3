import { Fragment, useRef, useState, type ReactNode } from "react";
import { Paperclip, Send, X } from "lucide-react";
import { DraftsStrip } from "../transfer";
import { Button, IconButton, Notice, TextArea } from "../../kit";
import type { ComposerSlotProps } from "./ChatPane";
import { composerTexts } from "./texts";

/** What a voice input gets from the composer; it frames the composer's content. */
export interface VoiceInputSlotProps {
  disabled: boolean;
  onSend: (recording: { file: File; durationMs: number }) => void;
  onModeChange: (voiceMode: boolean) => void;
  onBusyChange: (busy: boolean) => void;
  leadingActions: ReactNode;
  children: ReactNode;
}

/**
 * A plain text box and send button under the message list, with the quote and
 * re-edit banners, until the full composer takes this place.
 */
export function StandInComposer({
  model,
  renderVoiceInput,
}: ComposerSlotProps & { renderVoiceInput?: (props: VoiceInputSlotProps) => ReactNode }) {
  const [voiceMode, setVoiceMode] = useState(false);
  const [voiceBusy, setVoiceBusy] = useState(false);
  const selected = model.selected;
  const locked = model.textSubmitting.has(selected);
  const notice = model.attachmentDrafts.current.notice;
  const quote = model.quoteDraft;
  const picker = useRef<HTMLInputElement | null>(null);
  const drafts = model.attachmentDrafts;
  const attach = (
    <IconButton aria-label={composerTexts.attach} title={composerTexts.attach} onClick={() => picker.current?.click()}>
      <Paperclip size={16} aria-hidden="true" />
    </IconButton>
  );
  const textarea = (
    <TextArea
      ref={model.composerInput}
      variant="composer"
      aria-label={composerTexts.input}
      placeholder={composerTexts.input}
      value={model.draft}
      readOnly={locked}
      hidden={voiceMode}
      onChange={(event) => model.setDraft(event.target.value)}
      onKeyDown={(event) => {
        if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
        const send = model.sendWithCtrlEnter ? event.ctrlKey : !event.shiftKey && !event.ctrlKey;
        if (!send) return;
        event.preventDefault();
        event.currentTarget.form?.requestSubmit();
      }}
    />
  );
  return (
    <form
      className="chat-composer"
      onSubmit={(event) => {
        if (voiceMode || voiceBusy) event.preventDefault();
        else void model.send(event);
      }}
    >
      {model.reEditing ? (
        <div className="chat-composer-banner">
          <span>{composerTexts.reEditing}</span>
          <IconButton
            aria-label={composerTexts.cancelReEdit}
            title={composerTexts.cancelReEdit}
            onClick={model.cancelReEdit}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      {quote ? (
        <div className="chat-composer-banner composer-quote">
          <span>
            {composerTexts.quoting(quote.senderName)}
            {quote.summary}
          </span>
          <IconButton
            aria-label={composerTexts.cancelQuote}
            title={composerTexts.cancelQuote}
            disabled={locked}
            onClick={model.cancelQuote}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      ) : null}
      <DraftsStrip drafts={drafts} disabled={locked} />
      <div className="chat-composer-row">
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          aria-label={composerTexts.attach}
          onChange={(event) => {
            const files = Array.from(event.currentTarget.files ?? []);
            event.currentTarget.value = "";
            if (files.length > 0) void drafts.add(selected, files);
          }}
        />
        {renderVoiceInput ? (
          // Made afresh for each conversation: a recording never moves to another one.
          <Fragment key={selected}>
            {renderVoiceInput({
              disabled:
                model.voiceDisabled ||
                !model.online ||
                locked ||
                model.sending.has(selected) ||
                model.reEditing ||
                quote?.recalled === true,
              onSend: model.sendVoice,
              onModeChange: setVoiceMode,
              onBusyChange: setVoiceBusy,
              leadingActions: attach,
              children: textarea,
            })}
          </Fragment>
        ) : (
          <>
            {attach}
            {textarea}
          </>
        )}
        <Button
          type="submit"
          loading={model.sending.has(selected)}
          disabled={drafts.current.checking > 0 || voiceMode || voiceBusy}
          aria-label={composerTexts.send}
        >
          <Send size={16} aria-hidden="true" />
          {composerTexts.send}
        </Button>
      </div>
      {notice !== "" ? <Notice tone="warning">{notice}</Notice> : null}
    </form>
  );
}
