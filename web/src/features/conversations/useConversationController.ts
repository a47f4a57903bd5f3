import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type RefObject,
} from "react";
import type { AuthSession } from "../../service";
import type { Message } from "../../service";
import {
  emptyPage,
  type ActionContext,
  type AttachmentDrafts,
  type ConversationModel,
  type DraftState,
  type MessageActions,
  type ProfileEditorModel,
  type ScrollerInputs,
  type ScrollerOutputs,
  type TransferRecord,
  type TransferSource,
  type UseMessageActions,
  type UseMessageListScroller,
  type UseProfileEditor,
} from "./model";
import type {
  BooleanPreference,
  NotificationBridgeInputs,
  NotifyFunction,
  PreferenceHooks,
  UseNotificationBridge,
} from "../notifications";
import { ConversationEngine, type DialogFlags, type EngineDeps } from "./engine";
import { hideDeletedMessages } from "./deletion";
import { pageMessages } from "./pager";
import { listTracker } from "./listing";
import { conversationTexts } from "./texts";

/**
 * The pieces other features plug into the controller. Each hook is called on
 * every render, so a given controller must keep the same ones for its life.
 * The defaults stand in until those features land: they keep the engine
 * usable with a plain list and do nothing visible of their own.
 */
export interface ControllerDeps {
  engine?: Partial<EngineDeps>;
  useScroller?: UseMessageListScroller;
  useActions?: UseMessageActions;
  useDrafts?: (conversationId: string) => AttachmentDrafts;
  useProfileEditor?: UseProfileEditor;
  useNotificationBridge?: UseNotificationBridge;
  preferences?: PreferenceHooks;
  transfers?: TransferSource;
}

export interface ControllerInputs {
  platform: string;
  auth: AuthSession;
  signOut: () => Promise<void>;
  locked: boolean;
  isLocked: () => boolean;
  conversationObscured: boolean;
  onNotificationOpen: () => void;
}

// ---------------------------------------------------------------------------
// Stand-ins

function useMemoryPreference(): BooleanPreference {
  const [value, set] = useState(false);
  return { value, set };
}

const memoryPreferences: PreferenceHooks = {
  useHideContent: () => useMemoryPreference(),
  useSendWithCtrlEnter: () => useMemoryPreference(),
};

const noNotifications: UseNotificationBridge = () => noNotify;
const noNotify: NotifyFunction = () => {};

const noTransfers: TransferSource = { listTransfers: () => [], subscribeTransfers: () => () => {} };

const emptyDraft = (): DraftState => ({ text: "", attachments: [], checking: 0, notice: "" });

/** Text-only drafts per conversation, until the attachment drafts land. */
function useTextDrafts(conversationId: string): AttachmentDrafts {
  const drafts = useRef(new Map<string, DraftState>());
  const [, rerender] = useState(0);
  const get = useCallback((id: string) => {
    let state = drafts.current.get(id);
    if (!state) {
      state = emptyDraft();
      drafts.current.set(id, state);
    }
    return state;
  }, []);
  const replace = useCallback((id: string, state: DraftState) => {
    drafts.current.set(id, state);
    rerender((n) => n + 1);
  }, []);
  return {
    current: get(conversationId),
    get,
    add: async () => {},
    setText: (text) => replace(conversationId, { ...get(conversationId), text }),
    setTextOf: (id, text) => replace(id, { ...get(id), text }),
    notice: (id, text) => replace(id, { ...get(id), notice: text }),
    remove: () => {},
    take: (id) => {
      const state = get(id);
      replace(id, emptyDraft());
      return { text: state.text.trim(), attachments: state.attachments.slice() };
    },
  };
}

function useStaticProfile(auth: AuthSession): ProfileEditorModel {
  const [profileName, setProfileName] = useState(auth.user.displayName);
  const [profileAvatar, setProfileAvatar] = useState(auth.user.avatarId);
  return {
    profile: { displayName: auth.user.displayName, avatarId: auth.user.avatarId },
    profileName,
    setProfileName,
    profileAvatar,
    setProfileAvatar,
    copiedNumber: false,
    saveProfile: async () => {},
    saveAvatar: async () => {},
    copyAccountNumber: async () => {},
  };
}

/**
 * Without the scroller of the chat screens every loaded message counts as
 * looked at: the plain list shows the whole window.
 */
function useWholeWindowScroller(inputs: ScrollerInputs): ScrollerOutputs {
  const messageList = useRef<HTMLDivElement | null>(null);
  const messageContent = useRef<HTMLDivElement | null>(null);
  const { conversationId, messages, ready, suspended, onRead } = inputs;
  const newest = messages[messages.length - 1]?.seq;
  useEffect(() => {
    if (!conversationId || !ready || suspended || newest === undefined) return;
    onRead(conversationId, newest);
  }, [conversationId, ready, suspended, newest, onRead]);
  return {
    messageList,
    messageContent,
    awayFromBottom: false,
    unreadStartId: null,
    showHistoryStart: false,
    focusMessage: () => {},
    bottom: async () => {},
  };
}

/**
 * Without the messaging feature nothing is sent, quoted or edited; a delete
 * only hides the message here. A plain function under a hook's name: it
 * fills the `useActions` slot.
 */
export function useNoActions(context: ActionContext): MessageActions {
  return {
    send: async (event) => event.preventDefault(),
    sendVoice: () => {},
    recall: async () => {},
    deleteMessage: (message) => context.markDeleted(message.conversationId, message.id),
    recalledDrafts: context.recalledDrafts,
    startReEdit: () => {},
    cancelReEdit: () => {},
    reEditing: false,
    quoteDraft: null,
    quoteMessage: () => {},
    cancelQuote: () => {},
    locateQuote: async () => {},
    highlightedMessage: "",
    scrollToLatest: (smooth) => context.scroller.bottom(smooth),
    sending: new Set(),
    textSubmitting: new Set(),
    callActionLabel: conversationTexts.callActionLabel,
    handleCallAction: () => context.setCallNotice("语音/视频通话功能尚未上线，敬请期待。"),
  };
}

// ---------------------------------------------------------------------------

function useTransfers(source: TransferSource): TransferRecord[] {
  const [list, setList] = useState<TransferRecord[]>(() => source.listTransfers());
  useEffect(() => {
    setList(source.listTransfers());
    return source.subscribeTransfers(() => setList(source.listTransfers()));
  }, [source]);
  return list;
}

function dialogSetters(engine: ConversationEngine) {
  const setter = (name: keyof DialogFlags) => (open: boolean) => engine.setDialog(name, open);
  return {
    setLanOpen: setter("lanOpen"),
    setSettingsOpen: setter("settingsOpen"),
    setAddContactOpen: setter("addContactOpen"),
    setCreateGroupOpen: setter("createGroupOpen"),
    setGroupInfoOpen: setter("groupInfoOpen"),
  };
}

/**
 * The conversation controller of the signed-in layout: one engine for the
 * session, and the model the screens read, recomputed on every change.
 */
export function useConversationController(inputs: ControllerInputs, deps: ControllerDeps = {}): ConversationModel {
  const { auth, platform, signOut } = inputs;
  const userId = auth.user.id;
  const [engine] = useState(() => new ConversationEngine(auth, deps.engine));
  const setters = useMemo(() => dialogSetters(engine), [engine]);

  // Applied after each render: a change of attention announces itself to the
  // store, which must not happen while rendering.
  useLayoutEffect(() => {
    engine.setInputs({
      locked: inputs.locked,
      conversationObscured: inputs.conversationObscured,
      isLocked: inputs.isLocked,
      onNotificationOpen: inputs.onNotificationOpen,
    });
  });

  useEffect(() => {
    engine.start();
    return () => engine.dispose();
  }, [engine]);

  useEffect(() => engine.setAuth(auth), [engine, auth]);

  const state = useSyncExternalStore(engine.subscribe, engine.getSnapshot, engine.getSnapshot);

  const preferences = deps.preferences ?? memoryPreferences;
  const hideContent = preferences.useHideContent(userId);
  const sendWithCtrlEnter = preferences.useSendWithCtrlEnter(userId);

  const useBridge = deps.useNotificationBridge ?? noNotifications;
  const bridgeInputs: NotificationBridgeInputs = {
    platform,
    sessionId: auth.sessionId,
    hideContent: hideContent.value || inputs.locked,
    onOpen: engine.openFromNotification,
  };
  const notify = useBridge(bridgeInputs);
  useLayoutEffect(() => engine.setNotify(notify), [engine, notify]);

  const closeSettings = useCallback(() => engine.setDialog("settingsOpen", false), [engine]);
  const profile = (deps.useProfileEditor ?? useStaticProfile)(auth, closeSettings, state.ownProfile);

  const selected = state.selected;
  const active = useMemo(() => state.conversations.find((c) => c.id === selected), [state.conversations, selected]);
  const drafts = (deps.useDrafts ?? useTextDrafts)(active?.id ?? selected);
  const transfers = useTransfers(deps.transfers ?? noTransfers);

  const pager = engine.pagerOf();
  const pages = state.pager.pages;
  const pageState = pages.get(selected) ?? emptyPage;

  // The lists shown last time, so that an unchanged list is handed out again as the same array.
  const [shownLists] = useState(() => ({ current: {} as Record<string, Message[]> }));
  const visibleMessages = useMemo(() => {
    const map: Record<string, Message[]> = {};
    for (const [id, page] of pages) map[id] = pageMessages(page);
    shownLists.current = hideDeletedMessages(map, state.deleted, shownLists.current);
    return shownLists.current;
  }, [pages, state.deleted, shownLists]);

  const entry = state.notificationEntry;
  const scrollerInputs: ScrollerInputs = {
    suspended: inputs.locked,
    conversationId: active?.id ?? "",
    messages: (active && visibleMessages[active.id]) || noMessages,
    readSeq: active?.lastReadSeq ?? "0",
    nextSeq: active?.nextSeq ?? "0",
    ready: pageState.ready && (!entry || pageState.entryId === entry.id),
    entryRequestId: entry?.id ?? 0,
    hasOlder: pageState.hasOlder,
    hasNewer: pageState.hasNewer,
    pageBusy: pageState.loading !== undefined,
    pageError: pageState.error !== undefined,
    onLoadOlder: pager.loadOlder,
    onLoadNewer: pager.loadNewer,
    userId,
    onRead: engine.noteRead,
  };
  const scroller = (deps.useScroller ?? useWholeWindowScroller)(scrollerInputs);

  const composerInput: RefObject<HTMLTextAreaElement | null> = useRef<HTMLTextAreaElement | null>(null);

  const actionContext: ActionContext = {
    auth,
    userId,
    selected,
    online: state.online,
    isLocked: inputs.isLocked,
    currentSelected: engine.currentSelected,
    currentOnline: engine.currentOnline,
    mergedMessages: (id) => engine.messagesOf(id),
    deletedSet: engine.deletedSet,
    markDeleted: engine.markDeleted,
    merge: engine.merge,
    loadConversations: engine.loadConversations,
    recalledDrafts: state.recalledDrafts,
    setRecalledDraft: engine.setRecalledDraft,
    page: (id) => engine.pagerOf().page(id),
    load: (id, kind, entryId) => engine.pagerOf().load(id, kind, entryId),
    locate: (id, messageId) => engine.pagerOf().locate(id, messageId),
    scroller,
    drafts,
    uploadManager: () => engine.currentUploadManager(),
    composerInput,
    setCallNotice: engine.setCallNotice,
    deletionKey: engine.deletionKey,
  };
  const actions = (deps.useActions ?? useNoActions)(actionContext);

  const [trackList] = useState(listTracker);
  const { unreadCounts, visible: visibleConversations } = useMemo(
    () =>
      trackList({
        conversations: state.conversations,
        readStates: state.readStates,
        merged: state.mergedMessages,
        changes: state.mergedChanges,
        deleted: state.deleted,
        query: state.searchQuery,
        userId,
      }),
    [
      trackList,
      state.conversations,
      state.readStates,
      state.mergedMessages,
      state.mergedChanges,
      state.deleted,
      state.searchQuery,
      userId,
    ],
  );

  const selectedRequest = selected.startsWith("request:")
    ? state.contactRequests.find((r) => `request:${r.id}` === selected)
    : undefined;

  const isGroup = active?.kind === "GROUP";
  const d = state.dialogs;

  return {
    auth,
    platform,
    signOut,
    hideNotificationContent: hideContent.value,
    setHideNotificationContent: hideContent.set,
    sendWithCtrlEnter: sendWithCtrlEnter.value,
    setSendWithCtrlEnter: sendWithCtrlEnter.set,
    lanOpen: d.lanOpen,
    setLanOpen: setters.setLanOpen,
    settingsOpen: d.settingsOpen,
    setSettingsOpen: setters.setSettingsOpen,
    addContactOpen: d.addContactOpen,
    setAddContactOpen: setters.setAddContactOpen,
    createGroupOpen: d.createGroupOpen,
    setCreateGroupOpen: setters.setCreateGroupOpen,
    groupInfoOpen: d.groupInfoOpen,
    setGroupInfoOpen: setters.setGroupInfoOpen,
    callNotice: state.callNotice,
    setCallNotice: engine.setCallNotice,
    ...profile,
    contactRequests: state.contactRequests,
    selected,
    setSelected: engine.setSelected,
    unreadCounts,
    messages: visibleMessages,
    pageState,
    loadOlder: pager.loadOlder,
    loadNewer: pager.loadNewer,
    retryPage: pager.retryPage,
    searchStatus: state.pager.searchStatus,
    retrySearch: pager.retrySearch,
    searchQuery: state.searchQuery,
    setSearchQuery: engine.setSearchQuery,
    draft: drafts.current.text,
    setDraft: drafts.setText,
    attachmentDrafts: drafts,
    sending: actions.sending,
    textSubmitting: actions.textSubmitting,
    transfers,
    online: state.online,
    reconnecting: state.reconnecting,
    composerInput,
    messageList: scroller.messageList,
    messageContent: scroller.messageContent,
    awayFromBottom: scroller.awayFromBottom,
    unreadStartId: scroller.unreadStartId,
    showHistoryStart: scroller.showHistoryStart,
    focusMessage: scroller.focusMessage,
    scrollToLatest: actions.scrollToLatest,
    merge: engine.merge,
    reload: engine.loadConversations,
    send: actions.send,
    sendVoice: actions.sendVoice,
    recall: actions.recall,
    deleteMessage: actions.deleteMessage,
    recalledDrafts: actions.recalledDrafts,
    startReEdit: actions.startReEdit,
    cancelReEdit: actions.cancelReEdit,
    reEditing: actions.reEditing,
    quoteDraft: actions.quoteDraft,
    quoteMessage: actions.quoteMessage,
    cancelQuote: actions.cancelQuote,
    locateQuote: actions.locateQuote,
    highlightedMessage: actions.highlightedMessage,
    callActionLabel: actions.callActionLabel,
    handleCallAction: actions.handleCallAction,
    voiceDisabled: !state.attentive,
    active,
    activeName: (isGroup ? active?.group?.name : active?.otherUser?.displayName) ?? "",
    activeAvatarId: (isGroup ? active?.group?.avatarId : active?.otherUser?.avatarId) ?? 1,
    activeReadSeq: active?.otherUser?.lastReadSeq ?? "0",
    visibleConversations,
    respondToRequest: engine.respondToRequest,
    selectedRequest,
  };
}

const noMessages: Message[] = [];
