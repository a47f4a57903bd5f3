import { Users } from "lucide-react";
import { cx } from "../../kit";

/** The group pictures the service accepts as a group's `avatarId`. */
export const groupAvatarIds = [1, 2, 3, 4, 5, 6, 7, 8, 9] as const;

export function userAvatarUrl(avatarId: number | string): string {
  return `/user-avatars/${avatarId}.jpg`;
}

function groupAvatarId(avatarId: number | null | undefined): number {
  return typeof avatarId === "number" && (groupAvatarIds as readonly number[]).includes(avatarId) ? avatarId : 1;
}

export function groupAvatarUrl(avatarId: number | null | undefined): string {
  return `/group-avatars/${groupAvatarId(avatarId)}.jpg`;
}

/** A group's starting picture; `random` returns a number in [0, 1). */
export function randomGroupAvatar(random: () => number = Math.random): number {
  const index = Math.min(groupAvatarIds.length - 1, Math.floor(random() * groupAvatarIds.length));
  return groupAvatarIds[index];
}

/** The picture after `id`, wrapping from the last to the first; an unknown id gives the first. */
export function nextGroupAvatar(id: number): number {
  const index = (groupAvatarIds as readonly number[]).indexOf(id);
  if (index < 0) return groupAvatarIds[0];
  return groupAvatarIds[(index + 1) % groupAvatarIds.length];
}

const graphemes =
  typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter("zh-CN", { granularity: "grapheme" }) : null;

/**
 * The first character of a name as a reader sees it: a whole grapheme (an
 * emoji with its modifiers, a letter with its accents), never half of a
 * surrogate pair. Leading white space is skipped.
 */
export function firstCharacter(name: string): string {
  const text = name.trimStart();
  if (text === "") return "";
  if (graphemes !== null) {
    for (const { segment } of graphemes.segment(text)) return segment;
  }
  return Array.from(text)[0] ?? "";
}

export interface GroupAvatarProps {
  avatarId?: number | null;
  alt?: string;
  className?: string;
}

export function GroupAvatar({ avatarId, alt = "群组头像", className }: GroupAvatarProps) {
  return (
    <span className={cx("group-avatar", className)}>
      <img src={groupAvatarUrl(avatarId)} alt={alt} draggable={false} />
    </span>
  );
}

export function GroupIcon({ size = 18 }: { size?: number }) {
  return (
    <span className="group-icon" aria-hidden="true" style={{ width: size, height: size }}>
      <Users className="group-icon-users" size={size} aria-hidden="true" />
    </span>
  );
}
