// What every group of endpoints shares: the state, the clock, the realtime hub
// and the checks of the bearer token and of conversation membership.
import type { Clock } from "./clock.ts";
import { notFound, unauthorized } from "./errors.ts";
import type { RequestContext, Router } from "./http.ts";
import type { RealtimeHub } from "./realtime.ts";
import type { Conversation, Session, State, User } from "./state.ts";

export interface ServiceOptions {
  powDifficulty: number;
  powTtlMs: number;
  accessTtlMs: number;
  refreshTtlMs: number;
  recallWindowMs: number;
  /** Failed sign-ins (or password checks) of one account within the window before "rate_limited". */
  attemptLimit: number;
  attemptWindowMs: number;
  /** How long a refresh token replaced by a rotation still answers "refresh_raced" instead of 401. */
  refreshRaceGraceMs: number;
}

export const defaultOptions: ServiceOptions = {
  powDifficulty: 16,
  powTtlMs: 5 * 60_000,
  accessTtlMs: 15 * 60_000,
  refreshTtlMs: 30 * 24 * 60 * 60_000,
  recallWindowMs: 120_000,
  attemptLimit: 10,
  attemptWindowMs: 10 * 60_000,
  refreshRaceGraceMs: 10_000,
};

export interface Core {
  state: State;
  clock: Clock;
  hub: RealtimeHub;
  options: ServiceOptions;
  router: Router;
}

/** The session of the bearer token; 401 only for a missing, unknown, revoked or expired token. */
export function authenticate(core: Core, ctx: RequestContext): { session: Session; user: User } {
  const header = ctx.req.headers.authorization;
  const match = typeof header === "string" ? /^Bearer ([A-Za-z0-9_-]+)$/.exec(header) : null;
  if (!match) throw unauthorized();
  const session = core.state.sessionsByAccess.get(match[1]!);
  if (!session || session.revoked || session.accessExpiresAt <= core.clock.now()) throw unauthorized();
  const user = core.state.users.get(session.userId);
  if (!user) throw unauthorized();
  ctx.userId = user.id;
  return { session, user };
}

/** A conversation the user belongs to; 404 for one that does not exist or is not theirs. */
export function memberConversation(core: Core, conversationId: string, userId: string): Conversation {
  const conversation = core.state.conversations.get(conversationId);
  if (!conversation || !conversation.members.has(userId)) throw notFound("conversation_not_found");
  return conversation;
}

export function online(core: Core): (userId: string) => boolean {
  return (userId) => core.hub.online(userId);
}
