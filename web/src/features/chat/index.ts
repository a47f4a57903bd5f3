// The chat pane: header, message list and its scrolling, bubbles and the message menu, message actions, times and avatars.
export {
  ChatPane,
  EmptyChat,
  type ChatPaneProps,
  type ComposerSlotProps,
  type DetailsUser,
  type MemberDetailsTarget,
} from "./ChatPane";
export { Sidebar, type SidebarModel } from "./Sidebar";
export { MessageMenu, type MenuAction, type MessageMenuProps } from "./menu/MessageMenu";
export { MessageBubbleFrame, type MessageBubbleFrameProps } from "./menu/MessageBubbleFrame";
export { placeMenu, menuMargin } from "./menu/placement";
export { useMessageListScroller, type ScrollAnchor } from "./scroller/MessageListScroller";
export { useMessageActions, type ActionServices } from "./actions/useMessageActions";
export { useGroupMembers, type MemberMap } from "./groupMembers";
export { formatListTime, formatMessageTime, formatFullTime } from "./time";
export {
  GroupAvatar,
  GroupIcon,
  groupAvatarIds,
  groupAvatarUrl,
  userAvatarUrl,
  randomGroupAvatar,
  nextGroupAvatar,
  firstCharacter,
} from "./avatars";
