// End-to-end encrypted files: the service keeps ciphertext chunks and the
// wrapped keys, and never sees a file key.
import { authenticate, memberConversation, type Core } from "../core.ts";
import { fixedBytes, requireDecimal } from "../encoding.ts";
import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { RawAnswer } from "../http.ts";
import { CHUNK_SIZE, type Conversation, type FileKeyEnvelope, type StoredFile } from "../state.ts";
import { requireId, requireInt, requireObject, requireString } from "../validate.ts";

const MAX_FILE_SIZE = 1n << 40n;
const TAG_BYTES = 16;

/** Key envelopes one request may carry: every device of a full group (5,000 members), 20 devices each. */
export const MAX_KEY_ENVELOPES = 100_000;
/**
 * The longest envelope the checks below accept, as JSON with its separating
 * comma: a 128-character device id and the three base64url values.
 */
const MAX_ENVELOPE_JSON = 320;
/** The body limit of the requests that carry key envelopes; the rest of such a body is small. */
export const ENVELOPES_BODY_LIMIT = MAX_KEY_ENVELOPES * MAX_ENVELOPE_JSON + 64 * 1024;

function envelopes(value: unknown): FileKeyEnvelope[] {
  if (!Array.isArray(value) || value.length === 0 || value.length > MAX_KEY_ENVELOPES) {
    throw badRequest("invalid_key_envelopes");
  }
  return value.map((item) => {
    const e = requireObject(item);
    return {
      deviceId: requireId(e.deviceId, "invalid_key_envelopes"),
      ephemeralPublicKey: fixedBytes(e.ephemeralPublicKey, 32, "invalid_key_envelopes"),
      wrappedKey: fixedBytes(e.wrappedKey, 48, "invalid_key_envelopes"),
      nonce: fixedBytes(e.nonce, 12, "invalid_key_envelopes"),
    };
  });
}

/** Plaintext length of chunk i of a file. */
export function chunkPlainLength(size: bigint, index: number): number {
  const start = BigInt(index) * BigInt(CHUNK_SIZE);
  const rest = size - start;
  return Number(rest > BigInt(CHUNK_SIZE) ? BigInt(CHUNK_SIZE) : rest < 0n ? 0n : rest);
}

function missingChunks(file: StoredFile): number[] {
  const missing: number[] = [];
  for (let i = 0; i < file.chunkCount; i++) if (!file.chunks[i]) missing.push(i);
  return missing;
}

export function registerFiles(core: Core): void {
  const { router, state, clock } = core;

  /** True when the file was sent and every message that carried it has been recalled. */
  const recalled = (file: StoredFile, conversation: Conversation): boolean => {
    let sent = false;
    for (const m of conversation.messages) {
      if (m.fileId !== file.id) continue;
      if (m.recalledAt === null) return false;
      sent = true;
    }
    return sent;
  };

  /**
   * A file the user may read: a member of its conversation; unfinished files
   * only for the owner; a recalled one for no one.
   */
  const readable = (id: string, userId: string): StoredFile => {
    const file = state.files.get(id);
    const conversation = file ? state.conversations.get(file.conversationId) : undefined;
    if (!file || !conversation?.members.has(userId)) throw notFound("file_not_found");
    if (file.blake3 === null && file.ownerUserId !== userId) throw notFound("file_not_found");
    if (recalled(file, conversation)) throw notFound("file_not_found");
    return file;
  };
  const owned = (id: string, userId: string): StoredFile => {
    const file = readable(id, userId);
    if (file.ownerUserId !== userId) throw forbidden("owner_required");
    return file;
  };
  const chunkIndex = (file: StoredFile, text: string): number => {
    if (!/^(0|[1-9][0-9]{0,9})$/.test(text)) throw badRequest("invalid_chunk_index");
    const index = Number(text);
    if (index >= file.chunkCount) throw badRequest("invalid_chunk_index");
    return index;
  };

  router.add(
    "POST",
    "/files/init",
    (ctx) => {
      const { user } = authenticate(core, ctx);
      const body = requireObject(ctx.body);
      const conversation = memberConversation(core, requireId(body.conversationId, "conversation_not_found"), user.id);
      const filename = requireString(body.filename, "invalid_filename", { max: 255 });
      const size = requireDecimal(body.size, "invalid_size");
      if (size > MAX_FILE_SIZE) throw badRequest("file_too_large");
      const mime = requireString(body.mime ?? "application/octet-stream", "invalid_mime", { max: 255 });
      const encryptionVersion = requireInt(body.encryptionVersion, "unsupported_encryption_version", 1, 1);
      const chunkCount = size === 0n ? 1 : Number((size + BigInt(CHUNK_SIZE) - 1n) / BigInt(CHUNK_SIZE));
      const file: StoredFile = {
        id: state.newId("fil"),
        conversationId: conversation.id,
        ownerUserId: user.id,
        filename,
        size,
        mime,
        noncePrefix: fixedBytes(body.noncePrefix, 8, "invalid_nonce_prefix"),
        encryptionVersion,
        keyEnvelopes: envelopes(body.keyEnvelopes),
        chunkCount,
        chunks: [],
        blake3: null,
        createdAt: clock.now(),
      };
      state.files.set(file.id, file);
      return { id: file.id, chunkCount, chunkSize: CHUNK_SIZE };
    },
    { bodyLimit: ENVELOPES_BODY_LIMIT },
  );

  router.add("GET", "/files/:id/upload-status", (ctx) => {
    const { user } = authenticate(core, ctx);
    const file = owned(ctx.params.id!, user.id);
    return { missing: missingChunks(file), chunkCount: file.chunkCount, completed: file.blake3 !== null };
  });

  router.add(
    "PUT",
    "/files/:id/chunks/:index",
    (ctx) => {
      const { user } = authenticate(core, ctx);
      const file = owned(ctx.params.id!, user.id);
      if (file.blake3 !== null) throw conflict("file_completed");
      const index = chunkIndex(file, ctx.params.index!);
      const expected = chunkPlainLength(file.size, index) + TAG_BYTES;
      if (!ctx.raw || ctx.raw.length !== expected) throw badRequest("invalid_chunk_size", { expected });
      file.chunks[index] = ctx.raw;
      return undefined;
    },
    { rawBody: true, bodyLimit: CHUNK_SIZE + 1024 },
  );

  router.add("POST", "/files/:id/complete", (ctx) => {
    const { user } = authenticate(core, ctx);
    const file = owned(ctx.params.id!, user.id);
    const body = requireObject(ctx.body);
    const blake3 = fixedBytes(body.blake3, 32, "invalid_digest");
    if (file.blake3 !== null) {
      if (file.blake3 !== blake3) throw conflict("file_completed");
      return undefined;
    }
    const missing = missingChunks(file);
    if (missing.length > 0) throw conflict("chunks_missing", { missing });
    file.blake3 = blake3;
    return undefined;
  });

  router.add("DELETE", "/files/:id", (ctx) => {
    const { user } = authenticate(core, ctx);
    const file = owned(ctx.params.id!, user.id);
    if (file.blake3 !== null) throw conflict("file_completed");
    state.files.delete(file.id);
    return undefined;
  });

  router.add("GET", "/files/:id", (ctx) => {
    const { user } = authenticate(core, ctx);
    const file = readable(ctx.params.id!, user.id);
    return {
      id: file.id,
      conversationId: file.conversationId,
      ownerUserId: file.ownerUserId,
      filename: file.filename,
      size: file.size.toString(),
      mime: file.mime,
      chunkSize: CHUNK_SIZE,
      chunkCount: file.chunkCount,
      noncePrefix: file.noncePrefix,
      blake3: file.blake3 ?? "",
      encryptionVersion: file.encryptionVersion,
      keyEnvelopes: file.keyEnvelopes.map((e) => ({ ...e })),
    };
  });

  router.add(
    "POST",
    "/files/:id/envelopes",
    (ctx) => {
      const { user } = authenticate(core, ctx);
      const file = owned(ctx.params.id!, user.id);
      const body = requireObject(ctx.body);
      const incoming = envelopes(body.keyEnvelopes);
      const byDevice = new Map(file.keyEnvelopes.map((e) => [e.deviceId, e]));
      for (const e of incoming) byDevice.set(e.deviceId, e);
      file.keyEnvelopes = [...byDevice.values()];
      return undefined;
    },
    { bodyLimit: ENVELOPES_BODY_LIMIT },
  );

  router.add("GET", "/files/:id/chunks/:index", (ctx) => {
    const { user } = authenticate(core, ctx);
    const file = readable(ctx.params.id!, user.id);
    const index = chunkIndex(file, ctx.params.index!);
    const chunk = file.chunks[index];
    if (!chunk) throw notFound("chunk_not_found");
    return new RawAnswer(200, chunk, "application/octet-stream");
  });
}
