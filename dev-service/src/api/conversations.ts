// Direct and group conversations and their membership.
import { authenticate, memberConversation, online, type Core } from "../core.ts";
import { badRequest, forbidden, notFound } from "../errors.ts";
import { GROUP_MEMBER_LIMIT, type Conversation } from "../state.ts";
import { activityTime, conversationView, userCard } from "../views.ts";
import { requireId, requireIdList, requireInt, requireObject, requireString } from "../validate.ts";
import { contactsChanged } from "./contacts.ts";

function groupName(value: unknown): string {
  const name = requireString(value, "invalid_group_name", { max: 200 }).trim();
  if (name.length === 0 || [...name].length > 40) throw badRequest("invalid_group_name");
  return name;
}

export function registerConversations(core: Core): void {
  const { router, state } = core;
  const isOnline = online(core);

  const group = (ctx: { params: Record<string, string> }, userId: string): Conversation => {
    const conversation = memberConversation(core, ctx.params.id!, userId);
    if (conversation.kind !== "GROUP") throw badRequest("not_a_group");
    return conversation;
  };
  const requireOwner = (conversation: Conversation, userId: string) => {
    if (conversation.members.get(userId)?.role !== "OWNER") throw forbidden("owner_required");
  };
  const membersChanged = (conversation: Conversation, extra: string[] = []) =>
    contactsChanged(core, [...conversation.members.keys(), ...extra]);

  router.add("GET", "/conversations", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversations = state
      .conversationsOf(user.id)
      .sort((a, b) => activityTime(b) - activityTime(a))
      .map((c) => conversationView(state, c, user.id, isOnline));
    return { conversations };
  });

  router.add("POST", "/conversations", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const otherUserId = requireId(body.otherUserId, "invalid_user");
    if (otherUserId === user.id || !state.users.has(otherUserId)) throw notFound("user_not_found");
    if (!state.areContacts(user.id, otherUserId)) throw forbidden("contact_required");
    return { id: state.directConversation(user.id, otherUserId).id };
  });

  router.add("POST", "/conversations/groups", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const name = groupName(body.name);
    const avatarId = requireInt(body.avatarId, "invalid_avatar", 1, 9);
    const memberIds = [...new Set(requireIdList(body.memberUserIds, "invalid_members", GROUP_MEMBER_LIMIT - 1))].filter(
      (id) => id !== user.id,
    );
    if (memberIds.length === 0) throw badRequest("invalid_members");
    for (const id of memberIds) if (!state.areContacts(user.id, id)) throw badRequest("contact_required");
    const conversation = state.newConversation("GROUP");
    conversation.group = { name, avatarId };
    state.addMember(conversation, user.id, "OWNER");
    for (const id of memberIds) state.addMember(conversation, id, "MEMBER");
    membersChanged(conversation);
    return { id: conversation.id };
  });

  router.add("PATCH", "/conversations/:id/group", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = group(ctx, user.id);
    requireOwner(conversation, user.id);
    const body = requireObject(ctx.body);
    const name = groupName(body.name);
    const avatarId =
      body.avatarId === undefined ? conversation.group!.avatarId : requireInt(body.avatarId, "invalid_avatar", 1, 9);
    conversation.group = { name, avatarId };
    membersChanged(conversation);
    return undefined;
  });

  router.add("GET", "/conversations/:id/members", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const members = [...conversation.members]
      .map(([id, m]) => {
        const u = state.users.get(id);
        return u ? { ...userCard(u, isOnline), role: m.role } : null;
      })
      .filter((m) => m !== null);
    return { members };
  });

  router.add("POST", "/conversations/:id/members", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = state.conversations.get(ctx.params.id!);
    if (!conversation) throw notFound("conversation_not_found");
    // A former member of an existing group learns why, so the client can say so.
    if (!conversation.members.has(user.id)) {
      if (conversation.kind === "GROUP") throw forbidden("group_member_required");
      throw notFound("conversation_not_found");
    }
    if (conversation.kind !== "GROUP") throw badRequest("not_a_group");
    const body = requireObject(ctx.body);
    const ids = [...new Set(requireIdList(body.userIds, "invalid_members", GROUP_MEMBER_LIMIT))];
    const added = ids.filter((id) => !conversation.members.has(id));
    if (added.length === 0) throw badRequest("invalid_members");
    for (const id of added) if (!state.areContacts(user.id, id)) throw badRequest("contact_required");
    if (conversation.members.size + added.length > GROUP_MEMBER_LIMIT) throw badRequest("group_full");
    for (const id of added) state.addMember(conversation, id, "MEMBER");
    membersChanged(conversation);
    return undefined;
  });

  router.add("DELETE", "/conversations/:id/members/:userId", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = group(ctx, user.id);
    requireOwner(conversation, user.id);
    const target = ctx.params.userId!;
    if (target === user.id) throw badRequest("cannot_remove_self");
    if (!conversation.members.has(target)) throw notFound("member_not_found");
    conversation.members.delete(target);
    membersChanged(conversation, [target]);
    return undefined;
  });

  router.add("POST", "/conversations/:id/owner", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = group(ctx, user.id);
    requireOwner(conversation, user.id);
    const body = requireObject(ctx.body);
    const target = requireId(body.userId, "invalid_user");
    const next = conversation.members.get(target);
    if (!next) throw notFound("member_not_found");
    if (target === user.id) return undefined;
    conversation.members.get(user.id)!.role = "MEMBER";
    next.role = "OWNER";
    membersChanged(conversation);
    return undefined;
  });

  router.add("POST", "/conversations/:id/leave", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = group(ctx, user.id);
    // A group always has its owner: the owner dissolves the group, or hands it on first.
    if (conversation.members.get(user.id)!.role === "OWNER") throw forbidden("owner_cannot_leave");
    conversation.members.delete(user.id);
    membersChanged(conversation, [user.id]);
    return undefined;
  });

  router.add("DELETE", "/conversations/:id", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = group(ctx, user.id);
    requireOwner(conversation, user.id);
    const members = [...conversation.members.keys()];
    state.removeConversation(conversation);
    contactsChanged(core, members);
    return undefined;
  });

  router.add("GET", "/conversations/:id/file-devices", (ctx) => {
    const { user } = authenticate(core, ctx);
    const conversation = memberConversation(core, ctx.params.id!, user.id);
    const devices: { deviceId: string; publicKey: string }[] = [];
    let missingMemberKeys = 0;
    for (const memberId of conversation.members.keys()) {
      const keyed = state.devicesOf(memberId).filter((d) => d.publicKey);
      if (keyed.length === 0) missingMemberKeys++;
      for (const d of keyed) devices.push({ deviceId: d.id, publicKey: d.publicKey! });
    }
    return { devices, missingMemberKeys };
  });
}
