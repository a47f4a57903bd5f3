import type { ComposerSlotProps } from "../chat";
import { Composer, type ComposerProps } from "./Composer";

export type ComposerSlotExtras = Pick<ComposerProps, "clipboard" | "renderVoiceInput">;

/** The composer in the chat pane's slot, fed from the conversation model. */
export function ComposerSlot({ model, group, members, ...extras }: ComposerSlotProps & ComposerSlotExtras) {
  const selected = model.selected;
  return (
    <Composer
      selected={selected}
      group={group}
      members={members}
      selfId={model.auth.user.id}
      drafts={model.attachmentDrafts}
      online={model.online}
      sending={model.sending.has(selected)}
      locked={model.textSubmitting.has(selected)}
      sendWithCtrlEnter={model.sendWithCtrlEnter}
      input={model.composerInput}
      onSend={model.send}
      onSendVoice={model.sendVoice}
      voiceDisabled={model.voiceDisabled}
      onCall={model.handleCallAction}
      callLabel={model.callActionLabel}
      reEditing={model.reEditing}
      onCancelEdit={model.cancelReEdit}
      quote={model.quoteDraft}
      onCancelQuote={model.cancelQuote}
      {...extras}
    />
  );
}
