/**
 * The application's scrolling areas that get overlay scrollbars, in the
 * order the overlay manager expects. Each entry names the feature folder that
 * draws the element, so a screen that renames its class knows to change it
 * here too.
 */
export const scrollSelectors = [
  ".conversation-panel nav", // features/conversations: the conversation list
  ".message-list", // features/chat: the message list
  ".contact-body", // features/contacts: the add-contact dialog's form
  ".settings-content", // features/settings: the settings panel
  ".lan-body", // features/lan: the local-network panel
  ".password-lock-screen", // features/lock: the lock screen
  ".composer-attachments", // features/composer: the attachment drafts
  ".message-context-menu", // features/chat: the message menu
  ".table-scroll", // no screen draws it yet: the wrapper of a wide table
  ".create-group-content", // features/groups: the create-group dialog
  ".create-group-side-pane", // features/groups
  ".create-group-contact-list", // features/groups
  ".create-group-chips", // features/groups
  ".group-info-content", // features/groups: the group-info dialog
  ".group-info-member-list", // features/groups
  ".group-add-content", // features/groups: adding members
  ".group-add-chips", // features/groups
  ".group-add-list", // features/groups
].join(", ");
