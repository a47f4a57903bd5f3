import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ArrowDown, Copy, Quote, RotateCcw, Trash } from "lucide-react";
import { Button } from "../../../kit";
import { canRecall, type ConversationModel } from "../../conversations";
import type { AuthUser, GroupMember, Message } from "../../../service";
import { copyTextToClipboard } from "../../../host";
import { asError } from "../../../lib/errorText";
import { seqValue } from "../../../lib/seq";
import { fileMenuItems, type FileMessageHandle } from "../../transfer";
import { useGroupMembers } from "../groupMembers";
import { MessageMenu, type MenuAction } from "../menu/MessageMenu";
import { menuItemTexts, paneTexts } from "../texts";
import { ConversationHeader } from "./ConversationHeader";
import { EmptyChat } from "./EmptyChat";
import { MessageChunk, chunksOf, type RowHandlers, type RowPerson } from "./MessageRows";
import type { ChatPaneProps, MemberDetailsTarget } from "./types";
import { UploadRow, uploadActions } from "./UploadRow";

interface MessageMenuState {
  menuId: number;
  x: number;
  y: number;
  hasFile: boolean;
  onCopy?: () => unknown;
  getActions?: () => MenuAction[];
}

const menuRefreshMs = 1000;
const noMessages: Message[] = [];
const unknownPerson: RowPerson = { name: paneTexts.unknownUser, avatarId: null, details: null };

export function ConversationView({
  model,
  onOpenContactDetails,
  renderComposer,
  renderMemberDetails,
  onMemberDetailsChange,
}: Omit<ChatPaneProps, "model"> & { model: ConversationModel }) {
  const active = model.active!;
  const group = active.kind === "GROUP";
  const members = useGroupMembers(active, model.online, model.groupInfoOpen);
  const selected = model.selected;
  const messages = model.messages[selected] ?? noMessages;
  const page = model.pageState;
  const userId = model.auth.user.id;

  const [menu, setMenu] = useState<MessageMenuState | null>(null);
  const [, setMenuTick] = useState(0);
  const menuCounter = useRef(0);
  const [detailsTarget, setDetailsTarget] = useState<MemberDetailsTarget | null>(null);
  const latest = useRef(model);
  latest.current = model;

  useEffect(() => {
    setMenu(null);
    setDetailsTarget(null);
  }, [selected]);
  // A rebuilt message list (new, changed, recalled or deleted messages) closes the menu.
  useEffect(() => {
    setMenu(null);
  }, [messages]);

  const fileCards = useRef(new Map<string, FileMessageHandle>());

  const openMenu = useCallback((state: Omit<MessageMenuState, "menuId">) => {
    const built = state.getActions ? state.getActions() : state.onCopy ? [true] : [];
    if (built.length === 0) {
      setMenu(null);
      return;
    }
    menuCounter.current += 1;
    setMenu({ ...state, menuId: menuCounter.current });
  }, []);

  const messageActions = useCallback((message: Message, name: string): MenuAction[] => {
    const m = latest.current;
    const items: MenuAction[] = [
      {
        label: menuItemTexts.quote,
        icon: Quote,
        run: () => m.quoteMessage(message, name),
        disabled: m.textSubmitting.has(m.selected),
      },
    ];
    if (m.online && canRecall(message, m.auth.user.id)) {
      items.push({ label: menuItemTexts.recall, icon: RotateCcw, run: () => latest.current.recall(message) });
    }
    items.push({
      label: menuItemTexts.delete,
      icon: Trash,
      danger: true,
      run: () => latest.current.deleteMessage(message),
    });
    return items;
  }, []);

  const handlers = useMemo<RowHandlers>(
    () => ({
      openMenu: (x, y, hasFile, message, name) => {
        // File cards and their items belong to the file transfer; until a card registers, a file offers the message items.
        const copy = message.file
          ? undefined
          : async () => {
              if (message.text === null) throw new Error(paneTexts.copyEncrypted);
              try {
                await copyTextToClipboard(message.text);
              } catch (error) {
                throw asError(error);
              }
            };
        openMenu({
          x,
          y,
          hasFile,
          onCopy: copy,
          getActions: () => [
            ...(copy ? [{ label: menuItemTexts.copy, icon: Copy, run: copy }] : []),
            ...(message.file ? fileMenuItems(message.file, fileCards.current.get(message.id)) : []),
            ...messageActions(message, name),
          ],
        });
      },
      openRecalledMenu: (x, y, message) =>
        openMenu({
          x,
          y,
          hasFile: false,
          getActions: () => [
            {
              label: menuItemTexts.delete,
              icon: Trash,
              danger: true,
              run: () => latest.current.deleteMessage(message),
            },
          ],
        }),
      openDetails: (user) => setDetailsTarget({ conversationId: latest.current.selected, user }),
      locateQuote: (quote) => void latest.current.locateQuote(quote),
      startReEdit: (message) => latest.current.startReEdit(message),
      fileCard: (messageId, handle) => {
        if (handle) fileCards.current.set(messageId, handle);
        else fileCards.current.delete(messageId);
      },
      fileCardChanged: () => setMenuTick((n) => n + 1),
      auth: model.auth,
    }),
    [messageActions, openMenu, model.auth],
  );

  const openUploadMenu = useCallback(
    (x: number, y: number, recordId: string) =>
      openMenu({ x, y, hasFile: true, getActions: () => uploadActions(latest.current.transfers, recordId) }),
    [openMenu],
  );

  // While a menu is open its items follow the clock (the recall window) and the transfers.
  useEffect(() => {
    if (!menu) return undefined;
    const timer = setInterval(() => setMenuTick((n) => n + 1), menuRefreshMs);
    return () => clearInterval(timer);
  }, [menu]);
  const menuActions = menu?.getActions ? menu.getActions() : undefined;
  useEffect(() => {
    if (menu && menuActions !== undefined && menuActions.length === 0) setMenu(null);
  }, [menu, menuActions]);

  const closeMenu = useCallback((menuId: number) => {
    setMenu((held) => (held && held.menuId === menuId ? null : held));
  }, []);

  // One object per person for as long as nothing about them changes, so rows are not redrawn needlessly.
  const user: AuthUser = model.auth.user;
  const { displayName: ownName, avatarId: ownAvatar } = model.profile;
  const own = useMemo<RowPerson>(
    () => ({ name: ownName, avatarId: ownAvatar, details: { ...user, displayName: ownName, avatarId: ownAvatar } }),
    [user, ownName, ownAvatar],
  );
  const peer = useMemo<RowPerson>(
    () => ({ name: model.activeName || paneTexts.unknownUser, avatarId: model.activeAvatarId ?? null, details: null }),
    [model.activeName, model.activeAvatarId],
  );
  // A member's person stays the same object while the member record does (the members hook keeps unchanged ones).
  const memberPeople = useRef(new WeakMap<GroupMember, RowPerson>());
  const groupPeople = useMemo(() => {
    const people = new Map<string, RowPerson>();
    for (const member of members?.values() ?? []) {
      let person = memberPeople.current.get(member);
      if (!person) {
        person = { name: member.displayName, avatarId: member.avatarId, details: member };
        memberPeople.current.set(member, person);
      }
      people.set(member.id, person);
    }
    return people;
  }, [members]);
  const person = useCallback(
    (senderId: string): RowPerson => {
      if (senderId === userId) return own;
      if (group) return groupPeople.get(senderId) ?? unknownPerson;
      return peer;
    },
    [userId, own, group, groupPeople, peer],
  );
  const readMark = seqValue(model.activeReadSeq);

  const memberDetailsShown =
    detailsTarget !== null && detailsTarget.conversationId === selected && group && renderMemberDetails !== undefined;
  useEffect(() => {
    onMemberDetailsChange?.(memberDetailsShown);
  }, [memberDetailsShown, onMemberDetailsChange]);
  useEffect(() => () => onMemberDetailsChange?.(false), [onMemberDetailsChange]);

  const uploads = model.transfers.filter(
    (t) => t.conversationId === selected && t.outgoing && t.status !== "已完成" && t.status !== "已取消",
  );
  const anyTransfer = model.transfers.some((t) => t.conversationId === selected);
  const unread = model.unreadCounts[selected] ?? 0;
  const ownerId = active.group?.ownerUserId;

  return (
    <section className="chat-pane">
      <ConversationHeader model={model} members={members} onOpenContactDetails={onOpenContactDetails} />
      <div className="message-viewport">
        <div ref={model.messageList} className="message-list" tabIndex={0} aria-label={paneTexts.messagesLabel}>
          <div ref={model.messageContent} className="message-content">
            <div className="message-history-header">
              {page.loading === "older" ? (
                <span role="status">{paneTexts.loadingOlder}</span>
              ) : page.loading === "initial" ? (
                <span role="status">{paneTexts.loadingInitial}</span>
              ) : page.error !== undefined && page.error !== "newer" ? (
                <Button variant="ghost" size="small" onClick={() => void model.retryPage()}>
                  {page.error === "older" ? paneTexts.retryOlder : paneTexts.retryInitial}
                </Button>
              ) : model.showHistoryStart && page.ready && !page.hasOlder && page.items.length > 0 ? (
                <span role="status">{paneTexts.historyStart}</span>
              ) : null}
            </div>
            {page.ready && messages.length === 0 && !anyTransfer ? <EmptyChat name={model.activeName} /> : null}
            {chunksOf(messages).map((chunk) => (
              <MessageChunk
                key={chunk.key}
                messages={chunk.messages}
                previous={chunk.previous}
                userId={userId}
                group={group}
                person={person}
                ownerId={ownerId}
                readMark={readMark}
                unreadStartId={model.unreadStartId}
                highlightedMessage={model.highlightedMessage}
                recalledDrafts={model.recalledDrafts}
                reEditDisabled={model.textSubmitting.has(selected)}
                handlers={handlers}
              />
            ))}
            {page.loading === "newer" ? (
              <p className="message-page-status" role="status">
                {paneTexts.loadingNewer}
              </p>
            ) : page.error === "newer" ? (
              <Button
                variant="ghost"
                size="small"
                className="message-page-status"
                onClick={() => void model.retryPage()}
              >
                {paneTexts.retryNewer}
              </Button>
            ) : page.loading === "latest" ? (
              <p className="message-page-status" role="status">
                {paneTexts.loadingLatest}
              </p>
            ) : null}
            {uploads.map((record) => (
              <UploadRow
                key={record.id}
                record={record}
                profileAvatarId={model.profile.avatarId}
                onOpenMenu={openUploadMenu}
              />
            ))}
          </div>
        </div>
        {model.awayFromBottom || page.hasNewer ? (
          <Button
            variant="secondary"
            className="message-latest-button"
            data-unread={unread > 0 ? "true" : undefined}
            aria-label={unread > 0 ? paneTexts.newMessagesLabel(unread) : paneTexts.toBottom}
            disabled={page.loading === "latest"}
            loading={page.loading === "latest"}
            onClick={() => void model.scrollToLatest(true)}
          >
            <ArrowDown size={16} aria-hidden="true" />
            {unread > 0 ? (
              <>
                <span className="message-latest-count">{unread}</span>
                {paneTexts.newMessagesSuffix}
              </>
            ) : (
              paneTexts.toBottom
            )}
          </Button>
        ) : null}
      </div>
      {renderComposer ? renderComposer({ model, group, members }) : null}
      {menu && menuActions && menuActions.length > 0 ? (
        <MessageMenu
          key={menu.menuId}
          x={menu.x}
          y={menu.y}
          hasFile={menu.hasFile}
          onCopy={menu.onCopy}
          actions={menuActions}
          onClose={() => closeMenu(menu.menuId)}
        />
      ) : null}
      {memberDetailsShown ? renderMemberDetails!(detailsTarget!, () => setDetailsTarget(null)) : null}
    </section>
  );
}
