import { vi } from "vitest";
import type { ConversationModel, DraftState } from "../../conversations";
import type { Conversation, Message } from "../../../service";

/** A signed-in model with two conversations and every operation a spy; tests override what they need. */

export const me = { id: "u-me", accountNumber: "10001", displayName: "林舟", avatarId: 3 };

export function textMessage(id: string, seq: string, overrides: Partial<Message> = {}): Message {
  return {
    id,
    conversationId: "c-direct",
    senderUserId: "u-peer",
    senderDeviceId: "d",
    clientMessageId: `client-${id}`,
    seq,
    payloadKind: "PLAIN",
    text: `消息 ${id}`,
    encryptedPayload: null,
    file: null,
    acceptedAt: new Date(Date.UTC(2026, 5, 17, 2, Number(seq))).toISOString(),
    quote: null,
    ...overrides,
  };
}

export const directConversation: Conversation = {
  id: "c-direct",
  kind: "DIRECT",
  createdAt: "2026-06-01T00:00:00Z",
  lastReadSeq: "0",
  nextSeq: "10",
  unreadCount: 0,
  lastMessage: { id: "m10", seq: "10", text: "最后一条", acceptedAt: "2026-06-17T02:10:00Z" },
  otherUser: { id: "u-peer", displayName: "苏晴", accountNumber: "10002", avatarId: 5, online: true, lastReadSeq: "9" },
};

export const groupConversation: Conversation = {
  id: "c-group",
  kind: "GROUP",
  createdAt: "2026-06-01T00:00:00Z",
  lastReadSeq: "0",
  nextSeq: "0",
  unreadCount: 0,
  lastMessage: null,
  group: { name: "读书会", avatarId: 4, memberCount: 3, ownerUserId: "u-owner" },
};

export function modelFixture(overrides: Partial<ConversationModel> = {}): ConversationModel {
  const draft: DraftState = { text: "", attachments: [], checking: 0, notice: "" };
  const model: ConversationModel = {
    auth: { sessionId: "s1", deviceId: "dev", user: { ...me } },
    platform: "desktop",
    signOut: vi.fn(async () => {}),
    hideNotificationContent: false,
    setHideNotificationContent: vi.fn(),
    sendWithCtrlEnter: false,
    setSendWithCtrlEnter: vi.fn(),
    lanOpen: false,
    setLanOpen: vi.fn(),
    settingsOpen: false,
    setSettingsOpen: vi.fn(),
    addContactOpen: false,
    setAddContactOpen: vi.fn(),
    createGroupOpen: false,
    setCreateGroupOpen: vi.fn(),
    groupInfoOpen: false,
    setGroupInfoOpen: vi.fn(),
    callNotice: "",
    setCallNotice: vi.fn(),
    profile: { displayName: me.displayName, avatarId: me.avatarId },
    profileName: me.displayName,
    setProfileName: vi.fn(),
    profileAvatar: me.avatarId,
    setProfileAvatar: vi.fn(),
    copiedNumber: false,
    saveProfile: vi.fn(async () => {}),
    saveAvatar: vi.fn(async () => {}),
    copyAccountNumber: vi.fn(async () => {}),
    contactRequests: [],
    selected: "",
    setSelected: vi.fn(),
    unreadCounts: {},
    messages: {},
    pageState: { items: [], ready: true, hasOlder: false, hasNewer: false },
    loadOlder: vi.fn(async () => true),
    loadNewer: vi.fn(async () => true),
    retryPage: vi.fn(async () => true),
    searchStatus: "idle",
    retrySearch: vi.fn(),
    searchQuery: "",
    setSearchQuery: vi.fn(),
    draft: "",
    setDraft: vi.fn(),
    attachmentDrafts: {
      current: draft,
      get: () => draft,
      add: async () => {},
      setText: vi.fn(),
      notice: vi.fn(),
      remove: vi.fn(),
      take: () => ({ text: "", attachments: [] }),
    },
    sending: new Set(),
    textSubmitting: new Set(),
    transfers: [],
    online: true,
    reconnecting: false,
    composerInput: { current: null },
    messageList: { current: null },
    messageContent: { current: null },
    awayFromBottom: false,
    unreadStartId: null,
    showHistoryStart: false,
    focusMessage: vi.fn(),
    scrollToLatest: vi.fn(async () => {}),
    merge: vi.fn(),
    reload: vi.fn(async () => []),
    send: vi.fn(async () => {}),
    sendVoice: vi.fn(),
    recall: vi.fn(async () => {}),
    deleteMessage: vi.fn(),
    recalledDrafts: {},
    startReEdit: vi.fn(),
    cancelReEdit: vi.fn(),
    reEditing: false,
    quoteDraft: null,
    quoteMessage: vi.fn(),
    cancelQuote: vi.fn(),
    locateQuote: vi.fn(async () => {}),
    highlightedMessage: "",
    callActionLabel: "语音/视频通话",
    handleCallAction: vi.fn(),
    voiceDisabled: false,
    active: undefined,
    activeName: "",
    activeAvatarId: 1,
    activeReadSeq: "0",
    visibleConversations: [],
    respondToRequest: vi.fn(async () => {}),
    selectedRequest: undefined,
  };
  return { ...model, ...overrides };
}

/** The model with the direct conversation selected and its messages shown. */
export function directModel(messages: Message[], overrides: Partial<ConversationModel> = {}): ConversationModel {
  return modelFixture({
    selected: directConversation.id,
    active: directConversation,
    activeName: directConversation.otherUser!.displayName,
    activeAvatarId: directConversation.otherUser!.avatarId,
    activeReadSeq: directConversation.otherUser!.lastReadSeq,
    messages: { [directConversation.id]: messages },
    pageState: { items: messages, ready: true, hasOlder: false, hasNewer: false },
    ...overrides,
  });
}
