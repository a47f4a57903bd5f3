import {
  memo,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  type SetStateAction,
} from "react";
import { createPortal } from "react-dom";
import type { GroupMember } from "../../service";
import { WindowedList } from "../../kit";
import { userAvatarUrl } from "../chat";
import { useCaretAfterCommit } from "./caret";
import { findMentionQuery } from "./mentionQuery";
import {
  currentPlacementView,
  initialPopupStyle,
  memberMatcher,
  placeMentionPopup,
  type MentionPopupStyle,
} from "./mentionPlacement";
import { maxComposerLength } from "./text";
import { mentionTexts } from "./texts";

export interface MentionPickerInputs {
  selected: string;
  /** A group conversation and a composer that is not locked. */
  enabled: boolean;
  members: ReadonlyMap<string, GroupMember> | undefined;
  selfId: string;
  text: string;
  setText: (text: string) => void;
  input: RefObject<HTMLTextAreaElement | null>;
}

export interface MentionAria {
  "aria-controls": string | undefined;
  "aria-expanded": boolean;
  "aria-activedescendant": string | undefined;
  "aria-autocomplete": "list";
}

export interface MentionPicker {
  sync: () => void;
  /** Whether the picker took the key. */
  onKeyDown: (event: KeyboardEvent<HTMLTextAreaElement>) => boolean;
  onBlur: () => void;
  onCompositionStart: () => void;
  onCompositionEnd: () => void;
  aria: MentionAria;
  popup: ReactNode;
}

interface Snapshot {
  conversation: string;
  text: string;
  start: number;
  end: number;
}

function placeOver(area: HTMLTextAreaElement | null, setStyle: Dispatch<SetStateAction<MentionPopupStyle>>): void {
  if (!area) return;
  const rect = area.getBoundingClientRect();
  const next = placeMentionPopup({ left: rect.left, top: rect.top }, currentPlacementView());
  setStyle((held) =>
    held.left === next.left &&
    held.bottom === next.bottom &&
    held.width === next.width &&
    held.maxHeight === next.maxHeight
      ? held
      : next,
  );
}

const noMatches: GroupMember[] = [];

const noSnapshot: Snapshot = { conversation: "", text: "", start: 0, end: 0 };

/**
 * The list of group members that "@" opens in the composer. The caret is
 * read into a snapshot on every change and caret move, so the list belongs
 * to the text it was opened for: a text changed by other means closes it
 * until the next sync.
 */
export function useMentionPicker({
  selected,
  enabled,
  members,
  selfId,
  text,
  setText,
  input,
}: MentionPickerInputs): MentionPicker {
  const listId = useId();
  const placeCaret = useCaretAfterCommit(input);
  const [snapshot, setSnapshot] = useState<Snapshot>(noSnapshot);
  const [dismissed, setDismissed] = useState(false);
  const [composing, setComposing] = useState(false);
  const [activeIndex, setActiveIndex] = useState(0);
  const [style, setStyle] = useState<MentionPopupStyle>(initialPopupStyle);

  const query =
    enabled &&
    !dismissed &&
    !composing &&
    snapshot.conversation === selected &&
    snapshot.text === text &&
    snapshot.start === snapshot.end
      ? findMentionQuery(text, snapshot.start)
      : null;
  const typed = query?.query ?? null;
  const [match] = useState(memberMatcher);
  const matches = useMemo(
    () => (typed !== null && members ? match(members, selfId, typed) : noMatches),
    [match, typed, members, selfId],
  );
  const highlighted = Math.min(activeIndex, Math.max(0, matches.length - 1));
  const open = query !== null;
  const rowId = (index: number) => `${listId}-${index}`;

  // A sync that finds the same text and caret is neither typing nor a caret
  // move (the page reports selection checks on other keys too, Escape's
  // release among them): it leaves a dismissed list closed.
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;
  const sync = () => {
    const area = input.current;
    if (!area) return;
    const next: Snapshot = {
      conversation: area.dataset.conversation ?? "",
      text: area.value,
      start: area.selectionStart ?? 0,
      end: area.selectionEnd ?? 0,
    };
    const held = snapshotRef.current;
    if (
      held.conversation === next.conversation &&
      held.text === next.text &&
      held.start === next.start &&
      held.end === next.end
    ) {
      return;
    }
    snapshotRef.current = next;
    setSnapshot(next);
    setDismissed(false);
    setActiveIndex(0);
  };

  useLayoutEffect(() => {
    if (open) placeOver(input.current, setStyle);
  }, [open, text, input]);

  useEffect(() => {
    if (!open) return undefined;
    const place = () => placeOver(input.current, setStyle);
    const visual = window.visualViewport;
    window.addEventListener("resize", place);
    document.addEventListener("scroll", place, true);
    visual?.addEventListener("resize", place);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", place, true);
      visual?.removeEventListener("resize", place);
    };
  }, [open, input]);

  const hasMatches = matches.length > 0;
  useEffect(() => {
    if (!open || !hasMatches) return;
    const row = document.getElementById(rowId(highlighted));
    // Not every engine the tests run in can scroll.
    if (row && typeof row.scrollIntoView === "function") row.scrollIntoView({ block: "nearest" });
    // rowId only depends on the list id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, hasMatches, highlighted]);

  const choose = (member: GroupMember) => {
    if (!query) return;
    const insertion = `@${member.displayName} `;
    const next = text.slice(0, query.start) + insertion + text.slice(query.end);
    if (next.length > maxComposerLength) return;
    placeCaret(selected, next, query.start + insertion.length, true);
    setText(next);
    setDismissed(true);
  };

  // One function for the picker's life, calling the latest choose: the rows
  // keep their props from key to key and only the changed ones draw again.
  const chooseRef = useRef(choose);
  chooseRef.current = choose;
  const [chooseRow] = useState(() => (member: GroupMember) => chooseRef.current(member));

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>): boolean => {
    if (!open || composing || event.nativeEvent.isComposing || event.keyCode === 229) return false;
    if (event.key === "Escape") {
      event.preventDefault();
      setDismissed(true);
      return true;
    }
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && matches.length > 0) {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActiveIndex((highlighted + step + matches.length) % matches.length);
      return true;
    }
    const plainEnter = event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey;
    const tab = event.key === "Tab" && !event.shiftKey && matches.length > 0;
    if (plainEnter || tab) {
      event.preventDefault();
      const member = matches[highlighted];
      if (member) choose(member);
      return true;
    }
    return false;
  };

  const popup = open
    ? createPortal(
        <div
          className="mention-picker"
          style={{ left: style.left, bottom: style.bottom, width: style.width, maxHeight: style.maxHeight }}
          onPointerDown={(event) => event.preventDefault()}
          onMouseDown={(event) => event.preventDefault()}
        >
          <div className="mention-picker-heading">{mentionTexts.heading}</div>
          <WindowedList
            id={listId}
            className="mention-picker-list"
            role="listbox"
            aria-label={mentionTexts.list}
            items={matches}
            rowPitch={44}
            keep={highlighted}
            renderItem={(member, index) => (
              <MentionOption
                key={member.id}
                id={rowId(index)}
                member={member}
                highlighted={index === highlighted}
                onChoose={chooseRow}
              />
            )}
          />
          {matches.length === 0 ? (
            <div className="mention-picker-empty" role="status">
              {members ? mentionTexts.noMatch : mentionTexts.notLoaded}
            </div>
          ) : null}
          <div className="mention-picker-hint">{mentionTexts.hint}</div>
        </div>,
        document.body,
      )
    : null;

  return {
    sync,
    onKeyDown,
    onBlur: () => setDismissed(true),
    onCompositionStart: () => setComposing(true),
    onCompositionEnd: () => {
      setComposing(false);
      sync();
    },
    aria: {
      "aria-controls": open ? listId : undefined,
      "aria-expanded": open,
      "aria-activedescendant": open && matches.length > 0 ? rowId(highlighted) : undefined,
      "aria-autocomplete": "list",
    },
    popup,
  };
}

const MentionOption = memo(function MentionOption({
  id,
  member,
  highlighted,
  onChoose,
}: {
  id: string;
  member: GroupMember;
  highlighted: boolean;
  onChoose: (member: GroupMember) => void;
}) {
  return (
    <div
      id={id}
      className="mention-picker-option"
      role="option"
      aria-selected={highlighted}
      onClick={() => onChoose(member)}
    >
      <img className="mention-picker-avatar" src={userAvatarUrl(member.avatarId)} alt="" />
      <span className="mention-picker-name">{member.displayName}</span>
      <span className="mention-picker-number">#{member.accountNumber}</span>
    </div>
  );
});
