import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import type { AuthSession } from "../../service";
import type { ActionContext } from "./model";
import { useConversationController, useNoActions, type ControllerDeps } from "./useConversationController";
import { fakeEngineDeps, unlockedInputs } from "./testing/engineDeps";
import { FakeMessageService } from "./testing/fakeService";
import { conversation, message } from "./testing/testMessages";

const auth: AuthSession = {
  sessionId: "ses",
  deviceId: "dev",
  user: { id: "me", accountNumber: "10001", displayName: "林舟", avatarId: 1 },
};

const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i += 1) await Promise.resolve();
  });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** The controller of a signed-in, unlocked window on Linux. */
function renderController(deps: ControllerDeps) {
  return renderHook(() => useConversationController(unlockedInputs(auth, "linux"), deps));
}

test.each([
  { name: "a send's latest load", interrupt: (c: ActionContext) => c.load("c1", "latest") },
  { name: "a jump to a quoted message", interrupt: (c: ActionContext) => c.locate("c1", "m75") },
])(
  "a conversation opened from a notification reads again after $name replaced the entry's window",
  async ({ interrupt }) => {
    const service = new FakeMessageService();
    service.put(
      "c1",
      Array.from({ length: 80 }, (_, i) => message(`m${i + 1}`, i + 1)),
    );
    const listed = [conversation("c1", { lastReadSeq: "70", nextSeq: "80", unreadCount: 10 })];
    service.overrides.push(
      {
        prefix: "/conversations/c1/read",
        answer: (_p, o) => ({ lastReadSeq: (o.body as { seq: string }).seq, nextSeq: "80", unreadCount: 0 }),
      },
      { prefix: "/conversations/c1/", answer: (p, o) => service.fallThrough(p, o) },
      { prefix: "/conversations", answer: () => ({ conversations: listed }) },
      { prefix: "/contact-requests", answer: () => ({ incoming: [] }) },
    );
    let open: (conversationId: string) => void = () => {};
    let context: ActionContext | null = null;
    const deps: ControllerDeps = {
      engine: fakeEngineDeps(service).engine,
      useNotificationBridge: (inputs) => {
        open = inputs.onOpen;
        return () => {};
      },
      useActions: (c) => {
        context = c;
        return useNoActions(c);
      },
    };
    const { result } = renderController(deps);
    await settle();

    service.hold = true;
    act(() => open("c1"));
    await settle();
    let replaced: Promise<boolean> = Promise.resolve(false);
    act(() => {
      replaced = interrupt(context!);
    });
    service.hold = false;
    service.release();
    await settle();
    expect(await replaced).toBe(true);
    await settle();

    // The whole-window reader marks the window read once the conversation is ready.
    expect(service.log.filter((p) => p.startsWith("POST /conversations/c1/read"))).toEqual([
      "POST /conversations/c1/read",
    ]);
    expect(result.current.unreadCounts["c1"] ?? 0).toBe(0);
  },
);

test("a message in another conversation leaves the open list as it was, also with a locally deleted message", async () => {
  const service = new FakeMessageService();
  service.put("c1", [message("m1", 1), message("m2", 2), message("m3", 3)]);
  const listed = [
    conversation("c1", { lastReadSeq: "3", nextSeq: "3" }),
    conversation("c2", { lastReadSeq: "0", nextSeq: "0" }),
  ];
  service.overrides.push(
    { prefix: "/conversations/c1/", answer: (p, o) => service.fallThrough(p, o) },
    { prefix: "/conversations/", answer: () => ({ messages: [], hasMore: false }) },
    { prefix: "/conversations", answer: () => ({ conversations: listed }) },
    { prefix: "/contact-requests", answer: () => ({ incoming: [] }) },
  );
  const { engine, emit } = fakeEngineDeps(service);
  const { result } = renderController({ engine });
  await settle();
  // Both conversations were opened, so both have a loaded window.
  act(() => result.current.setSelected("c2"));
  await settle();
  act(() => result.current.setSelected("c1"));
  await settle();
  await act(() => result.current.deleteMessage(result.current.messages.c1!.find((m) => m.id === "m2")!));
  const shown = result.current.messages.c1!;
  expect(shown.map((m) => m.id)).toEqual(["m1", "m3"]);
  act(() => emit({ type: "authenticated" }));
  await settle();
  act(() => emit({ type: "message", message: message("x1", 1, { conversationId: "c2" }) }));
  await settle();
  expect(result.current.messages.c2!.map((m) => m.id)).toEqual(["x1"]);
  // The chat pane closes an open message menu when its list changes identity.
  expect(result.current.messages.c1).toBe(shown);
});
