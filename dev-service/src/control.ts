// The test-control interface (only with --test-control): act as another user,
// make routes fail or stall, expire tokens, drop sockets, move the clock and
// read the request log. Routes live under /__control/.
import type { Core } from "./core.ts";
import { badRequest, notFound } from "./errors.ts";
import { Router, type RequestContext } from "./http.ts";
import type { PowChallenges } from "./pow.ts";
import type { RequestLogEntry, Rules } from "./rules.ts";
import type { User } from "./state.ts";
import { messageView } from "./views.ts";
import { sendMessage } from "./api/messages.ts";
import { requireInt, requireObject, requireString } from "./validate.ts";

/** Longest text a control post takes (characters), and the body that carries it. */
const CONTROL_TEXT_LIMIT = 8_000_000;
const CONTROL_POST_BODY_LIMIT = 32 * 1024 * 1024;

/** Closes the listener and every connection, runs `whileDown`, and listens again on the same port after `downMs`. */
export type Restart = (downMs: number, whileDown: () => void) => void;

export function controlRouter(
  core: Core,
  rules: Rules,
  log: RequestLogEntry[],
  pow: PowChallenges,
  restart: Restart,
): Router {
  const router = new Router();
  const { state, clock } = core;

  const body = (ctx: RequestContext) => (ctx.body === undefined ? {} : requireObject(ctx.body));
  /** A user named by account number or id. */
  const userRef = (value: unknown): User => {
    const ref = requireString(value, "invalid_user", { max: 128 });
    const user = state.usersByNumber.get(ref) ?? state.users.get(ref);
    if (!user) throw notFound("user_not_found");
    return user;
  };
  const optionalUser = (value: unknown) => (value === undefined ? null : userRef(value));

  router.add("GET", "/state", () => ({
    now: new Date(clock.now()).toISOString(),
    users: [...state.users.values()].map((u) => ({
      id: u.id,
      accountNumber: u.accountNumber,
      displayName: u.displayName,
      devices: state.devicesOf(u.id).map((d) => d.id),
    })),
    conversations: [...state.conversations.values()].map((c) => ({
      id: c.id,
      kind: c.kind,
      name: c.group?.name ?? null,
      members: [...c.members.keys()],
      nextSeq: c.nextSeq.toString(),
    })),
  }));

  // The device keys and backups the service holds, as the host tests check them.
  router.add("GET", "/devices", () => ({
    devices: [...state.devices.values()].map((d) => ({
      id: d.id,
      userId: d.userId,
      publicKey: d.publicKey,
      backup: d.backup ? { ...d.backup } : null,
    })),
  }));

  router.add("POST", "/users", (ctx) => {
    const b = body(ctx);
    const accountNumber = requireString(b.accountNumber, "invalid_account_number", { max: 11 });
    if (!/^[0-9]{3,11}$/.test(accountNumber) || state.usersByNumber.has(accountNumber))
      throw badRequest("invalid_account_number");
    const password = requireString(b.password, "invalid_password", { max: 100 });
    const displayName = requireString(b.displayName ?? accountNumber, "invalid_display_name", { max: 80 });
    const avatarId = b.avatarId === undefined ? 1 : requireInt(b.avatarId, "invalid_avatar", 1, 31);
    const user = state.addUser(accountNumber, password, displayName, avatarId);
    return { id: user.id, accountNumber, displayName, avatarId };
  });

  router.add("POST", "/contacts", (ctx) => {
    const b = body(ctx);
    const a = userRef(b.a);
    const other = userRef(b.b);
    state.makeContacts(a.id, other.id);
    return { conversationId: state.directConversation(a.id, other.id).id };
  });

  router.add(
    "POST",
    "/post",
    (ctx) => {
      const b = body(ctx);
      const user = userRef(b.as);
      const conversation = state.conversations.get(
        requireString(b.conversationId, "conversation_not_found", { max: 128 }),
      );
      if (!conversation || !conversation.members.has(user.id)) throw notFound("conversation_not_found");
      const deviceId = typeof b.deviceId === "string" ? b.deviceId : (state.devicesOf(user.id)[0]?.id ?? "control");
      const { message } = sendMessage(
        core,
        conversation,
        { id: "control", userId: user.id, deviceId },
        {
          clientMessageId: typeof b.clientMessageId === "string" ? b.clientMessageId : state.newId("ctl"),
          // Far above the service's own limit: tests play a broken or hostile peer's oversized texts.
          text: requireString(b.text, "invalid_text", { max: CONTROL_TEXT_LIMIT }),
          fileId: null,
          voiceDurationMs: 0,
          quoteMessageId: typeof b.quoteMessageId === "string" ? b.quoteMessageId : null,
        },
      );
      return { message: messageView(state, conversation, message) };
    },
    { bodyLimit: CONTROL_POST_BODY_LIMIT },
  );

  const addRule = (ctx: RequestContext, action: "fail" | "stall") => {
    const b = body(ctx);
    const rule = rules.add({
      action,
      method: typeof b.method === "string" ? b.method.toUpperCase() : null,
      path: requireString(b.path, "invalid_path", { max: 500 }),
      status: b.status === undefined ? 500 : requireInt(b.status, "invalid_status", 100, 599),
      error: typeof b.error === "string" ? b.error : "injected_failure",
      remaining: b.times === undefined ? null : requireInt(b.times, "invalid_times", 1, 1_000_000),
      skip: b.skip === undefined ? 0 : requireInt(b.skip, "invalid_skip", 0, 1_000_000),
      delayMs: b.delayMs === undefined ? null : requireInt(b.delayMs, "invalid_delay", 0, 3_600_000),
      drop: action === "stall" && b.drop === true,
    });
    return { id: rule.id };
  };
  router.add("POST", "/fail", (ctx) => addRule(ctx, "fail"));
  router.add("POST", "/stall", (ctx) => addRule(ctx, "stall"));
  router.add("GET", "/rules", () => ({
    rules: rules.list().map(({ pattern: _pattern, ...r }) => r),
  }));
  router.add("DELETE", "/rules", () => {
    rules.clear();
    return undefined;
  });

  router.add("POST", "/expire-tokens", (ctx) => {
    const b = body(ctx);
    const user = optionalUser(b.user);
    const kind = b.kind === "refresh" || b.kind === "all" ? b.kind : "access";
    let expired = 0;
    const past = clock.now() - 1;
    for (const session of state.sessions.values()) {
      if (user && session.userId !== user.id) continue;
      if (kind !== "refresh") session.accessExpiresAt = past;
      if (kind !== "access") session.refreshExpiresAt = past;
      expired++;
    }
    return { expired };
  });

  // A restart of the service with its state kept (as a service whose storage
  // outlives its process): every connection ends, nothing answers for
  // `downMs`, and the messages of `posts` are accepted meanwhile, as if other
  // clients had reached another instance.
  router.add("POST", "/restart", (ctx) => {
    const b = body(ctx);
    const downMs = b.downMs === undefined ? 1000 : requireInt(b.downMs, "invalid_delay", 0, 600_000);
    const posts = b.posts === undefined ? [] : b.posts;
    if (!Array.isArray(posts)) throw badRequest("invalid_posts");
    const planned = posts.map((p: unknown) => {
      const post = requireObject(p);
      const user = userRef(post.as);
      const conversation = state.conversations.get(
        requireString(post.conversationId, "conversation_not_found", { max: 128 }),
      );
      if (!conversation || !conversation.members.has(user.id)) throw notFound("conversation_not_found");
      return { user, conversation, text: requireString(post.text, "invalid_text", { max: 10_000 }) };
    });
    restart(downMs, () => {
      for (const { user, conversation, text } of planned) {
        const deviceId = state.devicesOf(user.id)[0]?.id ?? "control";
        sendMessage(
          core,
          conversation,
          { id: "control", userId: user.id, deviceId },
          { clientMessageId: state.newId("ctl"), text, fileId: null, voiceDurationMs: 0, quoteMessageId: null },
        );
      }
    });
    return { downMs, posts: planned.length };
  });

  router.add("POST", "/drop-sockets", (ctx) => {
    const user = optionalUser(body(ctx).user);
    return { dropped: core.hub.drop(user ? { userId: user.id } : {}) };
  });

  router.add("GET", "/requests", (ctx) => {
    const since = Number(ctx.query.get("since") ?? "0");
    return { requests: log.filter((e) => e.index >= since) };
  });
  router.add("DELETE", "/requests", () => {
    log.length = 0;
    return undefined;
  });

  router.add("GET", "/clock", () => ({ now: clock.now() }));
  router.add("POST", "/clock", (ctx) => {
    const b = body(ctx);
    if (b.release === true) clock.release();
    if (typeof b.setMs === "number") clock.set(b.setMs);
    if (typeof b.advanceMs === "number") clock.advance(b.advanceMs);
    return { now: clock.now() };
  });

  router.add("POST", "/pow", (ctx) => {
    pow.difficulty = requireInt(body(ctx).difficulty, "invalid_difficulty", 0, 32);
    return { difficulty: pow.difficulty };
  });

  return router;
}
