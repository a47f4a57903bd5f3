// Another signed-in device or user over plain HTTP, for tests that need a
// second party talking to the stand-in while the page is open.
import { createHash } from "node:crypto";

function leadingZeroBits(digest) {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    for (let bit = 7; bit >= 0 && (byte & (1 << bit)) === 0; bit--) bits++;
    break;
  }
  return bits;
}

function solve(payload, difficulty) {
  for (let nonce = 0; ; nonce++) {
    const digest = createHash("sha256").update(`${payload}:${nonce}`, "utf8").digest();
    if (leadingZeroBits(digest) >= difficulty) return nonce;
  }
}

/** Signs `accountNumber` in as a native device and returns a small client of its session. */
export async function signInPeer(origin, accountNumber, password = "vemora-demo") {
  const api = `${origin}/api/v1`;
  const post = async (path, body, token) => {
    const response = await fetch(`${api}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body ?? {}),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`POST ${path}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  const challenge = await post("/auth/pow/challenge", {});
  const session = await post("/auth/login", {
    accountNumber,
    password,
    deviceName: "Linux (peer)",
    platform: "LINUX",
    clientKind: "NATIVE",
    pow: { challengeId: challenge.challengeId, nonce: solve(challenge.payload, challenge.difficulty) },
  });
  const token = session.accessToken;
  /** Any request of this session; answers the parsed JSON (null for an empty body). */
  const request = async (method, path, body) => {
    const response = await fetch(`${api}${path}`, {
      method,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  return {
    userId: session.user.id,
    deviceId: session.deviceId,
    token,
    request,
    send: async (conversationId, text) =>
      (
        await post(
          `/conversations/${conversationId}/messages`,
          { clientMessageId: `peer-${Math.random()}`, text },
          token,
        )
      ).message,
    messages: async (conversationId) => {
      const response = await fetch(`${api}/conversations/${conversationId}/messages`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!response.ok) throw new Error(`GET messages: ${response.status} ${await response.text()}`);
      return (await response.json()).messages;
    },
    recall: async (conversationId, messageId) =>
      (await post(`/conversations/${conversationId}/recall`, { messageId }, token)).message,
  };
}
