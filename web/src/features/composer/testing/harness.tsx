import { useRef, useSyncExternalStore } from "react";
import { vi } from "vitest";
import type { AttachmentDrafts, AttachmentSource, DraftState } from "../../conversations";
import type { GroupMember } from "../../../service";
import { Composer, type ComposerProps } from "../Composer";

const emptyDraft: DraftState = Object.freeze({ text: "", attachments: [], checking: 0, notice: "" }) as DraftState;

/** Drafts per conversation outside React, so a test can read and change them between renders. */
export class DraftStore {
  private states = new Map<string, DraftState>();
  private listeners = new Set<() => void>();
  private version = 0;
  readonly added: Array<[string, AttachmentSource[]]> = [];
  readonly remove = vi.fn();

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
  snapshot = () => this.version;
  get = (id: string): DraftState => this.states.get(id) ?? emptyDraft;
  text = (id: string) => this.get(id).text;
  notice = (id: string) => this.get(id).notice;

  set(id: string, patch: Partial<DraftState>): void {
    this.states.set(id, { ...this.get(id), ...patch });
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  drafts(current: string): AttachmentDrafts {
    return {
      current: this.get(current),
      get: this.get,
      add: async (id, files) => {
        this.added.push([id, files]);
      },
      setText: (text) => this.set(current, { text }),
      setTextOf: (id, text) => this.set(id, { text }),
      notice: (id, text) => this.set(id, { notice: text }),
      remove: this.remove,
      take: (id) => {
        const state = this.get(id);
        this.set(id, { ...emptyDraft });
        return { text: state.text.trim(), attachments: state.attachments.slice() };
      },
    };
  }
}

export const groupMembers: ReadonlyMap<string, GroupMember> = new Map(
  [
    { id: "u-me", displayName: "林舟", accountNumber: "10001", avatarId: 3, role: "OWNER", online: true },
    { id: "u-zhang", displayName: "张三", accountNumber: "20123", avatarId: 4, role: "MEMBER", online: true },
    { id: "u-li", displayName: "李四", accountNumber: "11234", avatarId: 5, role: "MEMBER", online: false },
    { id: "u-xiao", displayName: "小张", accountNumber: "30000", avatarId: 6, role: "MEMBER", online: true },
  ].map((m) => [m.id, m]),
);

export type HarnessProps = Partial<Omit<ComposerProps, "drafts" | "input">> & { store: DraftStore };

/** The composer over a draft store, with every callback a spy unless given. */
export function ComposerHarness({ store, selected = "c1", ...rest }: HarnessProps) {
  useSyncExternalStore(store.subscribe, store.snapshot);
  const input = useRef<HTMLTextAreaElement | null>(null);
  return (
    <Composer
      selected={selected}
      group={false}
      members={undefined}
      selfId="u-me"
      drafts={store.drafts(selected)}
      online
      sending={false}
      locked={false}
      sendWithCtrlEnter={false}
      input={input}
      onSend={(event) => event.preventDefault()}
      onSendVoice={() => {}}
      voiceDisabled={false}
      onCall={() => {}}
      callLabel="语音/视频通话"
      reEditing={false}
      onCancelEdit={() => {}}
      quote={null}
      onCancelQuote={() => {}}
      {...rest}
    />
  );
}
