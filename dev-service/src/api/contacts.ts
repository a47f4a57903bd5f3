// Users, contacts and contact requests.
import { create } from "@bufbuild/protobuf";
import { isoTime } from "../clock.ts";
import { authenticate, online, type Core } from "../core.ts";
import { badRequest, conflict, notFound } from "../errors.ts";
import { ContactsChangedSchema } from "../gen/vemora/v1/envelope_pb.ts";
import type { ContactRequest } from "../state.ts";
import { userCard } from "../views.ts";
import { optionalString, requireObject, requireString } from "../validate.ts";

export function contactsChanged(core: Core, userIds: Iterable<string>): void {
  core.hub.pushToUsers(userIds, { case: "contactsChanged", value: create(ContactsChangedSchema, {}) });
}

export function registerContacts(core: Core): void {
  const { router, state, clock } = core;
  const isOnline = online(core);

  router.add("GET", "/users/lookup", (ctx) => {
    const { user } = authenticate(core, ctx);
    const number = (ctx.query.get("number") ?? "").trim();
    if (!/^[0-9]{3,11}$/.test(number)) throw badRequest("invalid_account_number");
    const found = state.usersByNumber.get(number);
    if (!found) throw notFound("user_not_found");
    return {
      user: {
        id: found.id,
        displayName: found.displayName,
        accountNumber: found.accountNumber,
        avatarId: found.avatarId,
        isContact: state.areContacts(user.id, found.id),
        pendingRequest: state.pendingRequest(user.id, found.id) !== undefined,
      },
    };
  });

  router.add("GET", "/contacts", (ctx) => {
    const { user } = authenticate(core, ctx);
    const contacts = [...state.contactsOf(user.id)]
      .map((id) => state.users.get(id))
      .filter((u) => u !== undefined)
      .map((u) => userCard(u, isOnline));
    return { contacts };
  });

  router.add("GET", "/contact-requests", (ctx) => {
    const { user } = authenticate(core, ctx);
    const incoming = [...state.contactRequests.values()]
      .filter((r) => r.status === "PENDING" && r.toUserId === user.id)
      .sort((a, b) => b.createdAt - a.createdAt)
      .map((r) => {
        const from = state.users.get(r.fromUserId)!;
        return {
          id: r.id,
          user: { id: from.id, displayName: from.displayName, avatarId: from.avatarId },
          message: r.message,
          createdAt: isoTime(r.createdAt),
        };
      });
    return { incoming };
  });

  const accept = (request: ContactRequest) => {
    request.status = "ACCEPTED";
    // When both asked each other, agreeing to one answers the other too.
    const reverse = state.pendingRequest(request.toUserId, request.fromUserId);
    if (reverse) reverse.status = "ACCEPTED";
    state.makeContacts(request.fromUserId, request.toUserId);
    const conversation = state.directConversation(request.fromUserId, request.toUserId);
    contactsChanged(core, [request.fromUserId, request.toUserId]);
    return { conversationId: conversation.id };
  };

  router.add("POST", "/contact-requests", (ctx) => {
    const { user } = authenticate(core, ctx);
    const body = requireObject(ctx.body);
    const number = requireString(body.accountNumber, "invalid_account_number", { max: 32 }).trim();
    const message = (optionalString(body.message, "invalid_message", 200) ?? "").trim();
    const target = state.usersByNumber.get(number);
    if (!target) throw notFound("user_not_found");
    if (target.id === user.id) throw badRequest("cannot_add_self");
    if (state.areContacts(user.id, target.id)) throw conflict("already_contact");
    if (state.pendingRequest(user.id, target.id)) throw conflict("request_pending");
    // A request back to someone who asked waits like any other: both are
    // listed, and whichever side accepts makes them contacts.
    const request: ContactRequest = {
      id: state.newId("req"),
      fromUserId: user.id,
      toUserId: target.id,
      message,
      createdAt: clock.now(),
      status: "PENDING",
    };
    state.contactRequests.set(request.id, request);
    contactsChanged(core, [target.id]);
    return undefined;
  });

  const incomingRequest = (id: string, userId: string) => {
    const request = state.contactRequests.get(id);
    if (!request || request.toUserId !== userId || request.status !== "PENDING") throw notFound("request_not_found");
    return request;
  };

  router.add("POST", "/contact-requests/:id/accept", (ctx) => {
    const { user } = authenticate(core, ctx);
    return accept(incomingRequest(ctx.params.id!, user.id));
  });

  router.add("POST", "/contact-requests/:id/decline", (ctx) => {
    const { user } = authenticate(core, ctx);
    const request = incomingRequest(ctx.params.id!, user.id);
    request.status = "DECLINED";
    contactsChanged(core, [user.id]);
    return undefined;
  });
}
