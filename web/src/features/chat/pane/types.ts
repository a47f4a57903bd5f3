import type { ReactNode } from "react";
import type { ConversationModel } from "../../conversations";
import type { MemberMap } from "../groupMembers";

/** The person behind a row, as the row shows them. */
export interface DetailsUser {
  id: string;
  displayName: string;
  avatarId: number;
  accountNumber?: string;
}

export interface MemberDetailsTarget {
  conversationId: string;
  user: DetailsUser;
}

export interface ComposerSlotProps {
  model: ConversationModel;
  group: boolean;
  members: MemberMap | undefined;
}

export interface ChatPaneProps {
  model: ConversationModel;
  /** The shell shows the other user's details dialog of a direct conversation. */
  onOpenContactDetails?: () => void;
  /** The composer under the message list. */
  renderComposer?: (props: ComposerSlotProps) => ReactNode;
  /** The details dialog of a group member (or of the user), closed through `onClose`. */
  renderMemberDetails?: (target: MemberDetailsTarget, onClose: () => void) => ReactNode;
  /** Told whether a member's details are drawn over the conversation (it then counts as covered). */
  onMemberDetailsChange?: (open: boolean) => void;
}
