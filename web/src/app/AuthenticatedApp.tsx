import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import type { AuthSession } from "../service";
import { AreaBoundary, ConfirmDialog, areaFaultText } from "../kit";
import { useConversationController, type ControllerDeps, type ConversationModel } from "../features/conversations";
import { ChatPane, Sidebar, useMessageActions, useMessageListScroller } from "../features/chat";
import { ComposerSlot } from "../features/composer";
import {
  createUploadManager,
  isTransferBusy,
  stopVoicePlayback,
  subscribeTransfers,
  transferSource,
  useAttachmentDrafts,
} from "../features/transfer";
import { notificationPreferences, useDesktopNotificationBridge } from "../features/notifications";
import {
  LanPanel,
  attachLanSocket,
  closeLan,
  handleLanSignal,
  isLanBusy,
  subscribeLanTransfers,
} from "../features/lan";
import { LockGate, usePasswordLock, type PasswordLockModel } from "../features/lock";
import { VoiceInput, type VoiceInputProps } from "../features/voice";
import { SettingsPanel, UserDetailsDialog, useProfileEditor } from "../features/settings";
import { AddContactDialog } from "../features/contacts";
import { CreateGroupDialog, GroupInfoDialog } from "../features/groups";
import "./authenticatedApp.css";

export interface AuthenticatedAppProps {
  platform?: string;
  auth: AuthSession;
  signOut: () => Promise<void>;
  /** The controller's pieces; tests pass fakes. */
  deps?: ControllerDeps;
}

/**
 * The pieces of other features that plug into the conversation controller
 * (scroller, message actions, drafts, uploads, notifications, the local
 * network, key publication). Missing ones use the controller's stand-ins.
 */
const renderVoiceInput = (props: VoiceInputProps) => <VoiceInput {...props} />;

const controllerDeps: ControllerDeps = {
  useScroller: useMessageListScroller,
  useActions: useMessageActions,
  useDrafts: useAttachmentDrafts,
  transfers: transferSource,
  engine: { createUploadManager, lan: { attachLanSocket, handleLanSignal, closeLan } },
  useNotificationBridge: useDesktopNotificationBridge,
  preferences: notificationPreferences,
  useProfileEditor,
};

/**
 * Whatever pieces are given (tests pass their own), the engine stops the
 * page's sound where the conversation goes out of view (a dialog over it, the
 * lock, another conversation): without this its stop points do nothing.
 */
function withPlaybackStop(deps: ControllerDeps): ControllerDeps {
  return { ...deps, engine: { stopVoicePlayback, ...deps.engine } };
}

/** Transfers the user waits for, through the service or on the local network, keep the lock off. */
const lockOptions = {
  busy: () => isTransferBusy() || isLanBusy(),
  subscribeBusy: (listener: () => void) => {
    const offTransfers = subscribeTransfers(listener);
    const offLan = subscribeLanTransfers(listener);
    return () => {
      offTransfers();
      offLan();
    };
  },
};

/** The signed-in layout: the conversation engine, the two panes and the dialogs over them. */
export function AuthenticatedApp({
  platform = "desktop",
  auth,
  signOut,
  deps: givenDeps = controllerDeps,
}: AuthenticatedAppProps) {
  const deps = useMemo(() => withPlaybackStop(givenDeps), [givenDeps]);
  // First, so the first render already knows whether the client is locked.
  const lock = usePasswordLock(auth.user.id, platform, lockOptions);
  // The conversation whose contact details are open, and whether the chat
  // pane shows a member's details: both are drawn over the conversation.
  const [contactDetailsId, setContactDetailsId] = useState("");
  const [memberDetailsOpen, setMemberDetailsOpen] = useState(false);
  // Whether one of them is drawn now; the controller counts the chat as covered then.
  const [obscured, setObscured] = useState(false);
  const closeContactDetails = useCallback(() => {
    setContactDetailsId("");
    setMemberDetailsOpen(false);
  }, []);

  const model = useConversationController(
    {
      platform,
      auth,
      signOut,
      locked: lock.locked,
      isLocked: lock.isLocked,
      conversationObscured: obscured,
      onNotificationOpen: closeContactDetails,
    },
    deps,
  );

  // The contact details belong to the conversation they were opened for, and
  // are drawn only for a direct conversation with another user.
  const activeId = model.active?.id ?? "";
  const contactDetailsOpen =
    contactDetailsId !== "" &&
    contactDetailsId === activeId &&
    model.active?.kind === "DIRECT" &&
    !!model.active.otherUser;
  useEffect(() => {
    if (contactDetailsId !== "" && contactDetailsId !== activeId) setContactDetailsId("");
  }, [contactDetailsId, activeId]);
  useEffect(() => setObscured(contactDetailsOpen || memberDetailsOpen), [contactDetailsOpen, memberDetailsOpen]);

  const unreadTotal = Object.values(model.unreadCounts).reduce((sum, count) => sum + count, 0);
  return (
    <main className={lock.locked ? "app-shell authenticated locked" : "app-shell authenticated"}>
      <LockGate lock={lock} unreadTotal={unreadTotal}>
        <div className="chat-shell" data-mobile-pane={model.selected !== "" ? "chat" : "list"}>
          <AreaBoundary area="会话列表" resetKeys={[model.visibleConversations, model.contactRequests, model.selected]}>
            <Sidebar model={model} />
          </AreaBoundary>
          <AreaBoundary
            area="聊天窗格"
            resetKeys={[model.selected, model.active, model.messages[model.selected], model.pageState]}
          >
            <ChatPane
              model={model}
              onOpenContactDetails={() => setContactDetailsId(activeId)}
              onMemberDetailsChange={setMemberDetailsOpen}
              renderComposer={(slot) => <ComposerSlot {...slot} renderVoiceInput={renderVoiceInput} />}
              renderMemberDetails={(target, onClose) => (
                <UserDetailsDialog
                  key={target.user.id}
                  user={target.user}
                  currentUserId={auth.user.id}
                  onClose={onClose}
                />
              )}
            />
          </AreaBoundary>
        </div>
        <LayoutDialogs
          model={model}
          lock={lock}
          contactDetailsOpen={contactDetailsOpen}
          onCloseContactDetails={() => setContactDetailsId("")}
        />
      </LockGate>
    </main>
  );
}

interface LayoutDialogsProps {
  model: ConversationModel;
  lock: PasswordLockModel;
  /** The contact details of the active conversation are open (drawn only for a direct one). */
  contactDetailsOpen: boolean;
  onCloseContactDetails: () => void;
}

/**
 * The dialogs over the layout, in drawing order: the contact details of the
 * active direct conversation, add contact (`addContactOpen`), create group
 * (`createGroupOpen`), group information (`groupInfoOpen`, groups only),
 * settings (`settingsOpen`), the local-network panel (`lanOpen`), and the
 * call notice last. Each dialog takes its place here as its feature lands.
 */
function LayoutDialogs({ model, lock, contactDetailsOpen, onCloseContactDetails }: LayoutDialogsProps) {
  const { active } = model;
  const peer = active?.kind === "DIRECT" ? active.otherUser : undefined;
  const group = active?.kind === "GROUP" ? active.group : undefined;
  // A dialog that made or found a conversation hands it over: the list is reloaded first, so it is there to select.
  const openConversation = async (id: string) => {
    await model.reload().catch(() => []);
    model.setSelected(id);
  };
  // A dialog that cannot be drawn says so in a notice of its own, which closes it.
  const guarded = (area: string, close: () => void, dialog: ReactNode) => (
    <AreaBoundary
      area={area}
      fallback={
        <ConfirmDialog tone="info" title="提示" description={areaFaultText} confirmText="关闭" onConfirm={close} />
      }
    >
      {dialog}
    </AreaBoundary>
  );
  return (
    <>
      {contactDetailsOpen && peer
        ? guarded(
            "联系人资料",
            onCloseContactDetails,
            <UserDetailsDialog
              key={peer.id}
              user={peer}
              currentUserId={model.auth.user.id}
              onClose={onCloseContactDetails}
            />,
          )
        : null}
      {model.addContactOpen
        ? guarded(
            "添加联系人",
            () => model.setAddContactOpen(false),
            <AddContactDialog
              auth={model.auth}
              onClose={() => model.setAddContactOpen(false)}
              onStarted={(id) => {
                model.setAddContactOpen(false);
                void openConversation(id);
              }}
              onContactsChanged={() => void model.reload().catch(() => [])}
            />,
          )
        : null}
      {model.createGroupOpen
        ? guarded(
            "创建群聊",
            () => model.setCreateGroupOpen(false),
            <CreateGroupDialog
              selfUser={model.profile}
              onClose={() => model.setCreateGroupOpen(false)}
              onCreated={(id) => {
                model.setCreateGroupOpen(false);
                void openConversation(id);
              }}
            />,
          )
        : null}
      {model.groupInfoOpen && active && group
        ? guarded(
            "群聊信息",
            () => model.setGroupInfoOpen(false),
            <GroupInfoDialog
              key={active.id}
              conversation={{ id: active.id, ...group }}
              userId={model.auth.user.id}
              onClose={() => model.setGroupInfoOpen(false)}
              onChanged={() => void model.reload().catch(() => [])}
            />,
          )
        : null}
      {model.settingsOpen
        ? guarded("设置", () => model.setSettingsOpen(false), <SettingsPanel model={model} lock={lock} />)
        : null}
      {model.lanOpen
        ? guarded(
            "局域网传输",
            () => model.setLanOpen(false),
            <LanPanel online={model.online} onBack={() => model.setLanOpen(false)} />,
          )
        : null}
      {model.callNotice !== "" ? (
        <ConfirmDialog
          tone="info"
          title="提示"
          description={model.callNotice}
          confirmText="知道了"
          onConfirm={() => model.setCallNotice("")}
        />
      ) : null}
    </>
  );
}
