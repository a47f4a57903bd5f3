import { StrictMode } from "react";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AuthSession } from "../service/api";
import type { MessageFile } from "../service";
import type { ControllerDeps, ConversationModel } from "../features/conversations";
import { useConversationController } from "../features/conversations";
import { fakeEngineDeps, unlockedInputs } from "../features/conversations/testing/engineDeps";
import { FakeMessageService } from "../features/conversations/testing/fakeService";
import { conversation, file, message } from "../features/conversations/testing/testMessages";
import { useProfileEditor } from "../features/settings";
import { sharedBlobCache } from "../features/transfer";
import { paneTexts } from "../features/chat/texts";
import { AuthenticatedApp } from "./AuthenticatedApp";
import { installFakeService } from "./testing/fakeService";

// The page's requests go to an empty fake service, never to a real address.
beforeEach(() => {
  installFakeService();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const auth: AuthSession = {
  sessionId: "ses",
  deviceId: "dev",
  user: { id: "me", accountNumber: "10001", displayName: "林舟", avatarId: 1 },
};

function setup() {
  const service = new FakeMessageService();
  const listed = [
    conversation("g1", {
      kind: "GROUP",
      otherUser: undefined,
      group: { name: "周末徒步", avatarId: 3, memberCount: 3, ownerUserId: "me" },
    }),
    conversation("c1", {
      lastReadSeq: "1",
      nextSeq: "3",
      unreadCount: 2,
      lastMessage: { id: "m3", seq: "3", text: "text m3", acceptedAt: "2026-01-01T08:00:03.000Z" },
    }),
    conversation("c2", {
      otherUser: { id: "p2", displayName: "陈默", accountNumber: "10003", avatarId: 4, online: true, lastReadSeq: "0" },
    }),
  ];
  service.put("c1", [message("m1", 1), message("m2", 2, { text: "雨天带伞" }), message("m3", 3)]);
  service.overrides.push(
    {
      prefix: "/conversations/c1/read",
      answer: (_p, o) => ({ lastReadSeq: (o.body as { seq: string }).seq, nextSeq: "3", unreadCount: 0 }),
    },
    {
      prefix: "/conversations/c1/",
      answer: (p, o) => service.fallThrough(p, o),
    },
    { prefix: "/conversations/", answer: () => ({ messages: [], hasMore: false }) },
    { prefix: "/conversations", answer: () => ({ conversations: listed }) },
    {
      prefix: "/contact-requests",
      answer: () => ({
        incoming: [{ id: "r1", user: { id: "p4", displayName: "王一帆", avatarId: 5 }, message: "", createdAt: "t" }],
      }),
    },
  );
  const { engine, storage, emit } = fakeEngineDeps(service);
  const deps: ControllerDeps = { engine };
  return { service, deps, storage, emit };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });

test("the layout lists the conversations, switches the mobile pane and shows the call notice", async () => {
  const { deps, service } = setup();
  const { container } = render(
    <StrictMode>
      <AuthenticatedApp auth={auth} signOut={async () => {}} deps={deps} />
    </StrictMode>,
  );
  await settle();
  const names = [
    ...container.querySelectorAll(".conversation-panel nav .conversation-row:not(.request-row) .conversation-name"),
  ].map((n) => n.firstChild?.textContent);
  // Direct before group, the online contact first.
  expect(names).toEqual(["陈默", "苏晴", "周末徒步"]);
  expect(screen.getByText("王一帆")).toBeTruthy();
  const shell = container.querySelector(".chat-shell")!;
  expect(shell.getAttribute("data-mobile-pane")).toBe("list");
  expect(screen.getByLabelText("2 条未读消息")).toBeTruthy();

  fireEvent.click(screen.getByText("苏晴"));
  await settle();
  expect(shell.getAttribute("data-mobile-pane")).toBe("chat");
  expect(
    [...container.querySelectorAll(".message-list [data-message-seq]")].map((n) => n.getAttribute("data-message-seq")),
  ).toEqual(["1", "2", "3"]);
  // The plain list reads the whole window once.
  expect(service.log.filter((p) => p.startsWith("POST /conversations/c1/read"))).toEqual([
    "POST /conversations/c1/read",
  ]);
  expect(screen.queryByLabelText("2 条未读消息")).toBeNull();
});

test("the model: search over merged messages, deleted messages hidden, the call notice covers the chat", async () => {
  const { deps, emit } = setup();
  let model!: ConversationModel;
  function Probe() {
    model = useConversationController(unlockedInputs(auth, "desktop"), deps);
    return null;
  }
  render(<Probe />);
  await settle();
  act(() => model.setSelected("c1"));
  await settle();
  expect(model).toMatchObject({ activeName: "苏晴", activeAvatarId: 2, activeReadSeq: "0", voiceDisabled: false });
  emit({ type: "receipt", conversationId: "c1", userId: "peer", seq: "2" });
  await settle();
  expect(model.activeReadSeq).toBe("2");

  act(() => model.setSearchQuery("雨天"));
  expect(model.visibleConversations.map((c) => c.id)).toEqual(["c1"]);
  await act(() => model.deleteMessage(model.messages.c1!.find((m) => m.id === "m2")!));
  expect(model.messages.c1!.map((m) => m.id)).toEqual(["m1", "m3"]);
  expect(model.visibleConversations).toEqual([]);
  act(() => model.setSearchQuery(""));

  act(() => model.setSelected("request:r1"));
  expect(model.selectedRequest?.user.displayName).toBe("王一帆");
  expect(model.active).toBeUndefined();

  act(() => model.handleCallAction());
  expect(model.callNotice).toBe("语音/视频通话功能尚未上线，敬请期待。");
  expect(model.voiceDisabled).toBe(true);
  act(() => model.setCallNotice(""));
  expect(model.voiceDisabled).toBe(false);
  vi.restoreAllMocks();
});

test("a profile change pushed for this account reaches the sidebar and the settings panel", async () => {
  const { deps, emit } = setup();
  const { container } = render(
    <AuthenticatedApp auth={auth} signOut={async () => {}} deps={{ ...deps, useProfileEditor }} />,
  );
  await settle();
  act(() => emit({ type: "profileUpdated", userId: "me", displayName: "林舟（手机改）", avatarId: 8 }));
  await settle();
  expect(container.querySelector(".profile-name")?.textContent).toBe("林舟（手机改）");
  fireEvent.click(screen.getByRole("button", { name: "设置" }));
  expect((screen.getByLabelText("昵称") as HTMLInputElement).value).toBe("林舟（手机改）");
  expect((screen.getByAltText("当前头像") as HTMLImageElement).src).toContain("/user-avatars/8.jpg");
  // Another user's push changes only that user's rows.
  act(() => emit({ type: "profileUpdated", userId: "p2", displayName: "陈默默", avatarId: 4 }));
  await settle();
  expect(container.querySelector(".profile-name")?.textContent).toBe("林舟（手机改）");
});

describe("a voice message playing in the conversation stops when something covers it", () => {
  const voiceFile = (conversationId: string): MessageFile => ({
    id: `voice-${conversationId}`,
    conversationId,
    filename: "voice.mp3",
    size: "3",
    mime: "audio/mpeg",
    chunkSize: 4 * 1024 * 1024,
    chunkCount: 1,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: 5000,
    keyEnvelopes: [],
  });

  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => "blob:voice");
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    // The sound is already in the session's cache, so playing needs no download.
    sharedBlobCache.setSession({ sessionId: auth.sessionId, userId: auth.user.id });
    const lease = sharedBlobCache.capture({ sessionId: auth.sessionId, userId: auth.user.id })!;
    for (const id of ["c1", "g1"]) sharedBlobCache.put(lease, `voice-${id}`, new Blob([new Uint8Array(3)]));
  });
  afterEach(() => {
    sharedBlobCache.clear();
    vi.restoreAllMocks();
  });

  test.each([
    { cover: "settings", conversation: "苏晴", open: () => screen.getByRole("button", { name: "设置" }) },
    { cover: "direct transfer", conversation: "苏晴", open: () => screen.getByRole("button", { name: "局域网传输" }) },
    { cover: "add contact", conversation: "苏晴", open: () => screen.getByRole("button", { name: "添加联系人" }) },
    { cover: "create group", conversation: "苏晴", open: () => screen.getByRole("button", { name: "创建群聊" }) },
    {
      cover: "contact details",
      conversation: "苏晴",
      open: () => screen.getByRole("button", { name: paneTexts.userDetailsLabel("苏晴") }),
    },
    {
      cover: "group info",
      conversation: "周末徒步",
      open: () => screen.getByRole("button", { name: paneTexts.groupInfoLabel("周末徒步") }),
    },
  ])("$cover", async ({ conversation: name, open }) => {
    const { deps, service } = setup();
    service.put("c1", [message("v1", 4, { payloadKind: "FILE", text: "", file: voiceFile("c1") })]);
    // The group is listed with nextSeq 0, so its first page asks for what lies before seq 1.
    service.put("g1", [
      message("v2", 0, { conversationId: "g1", payloadKind: "FILE", text: "", file: voiceFile("g1") }),
    ]);
    service.overrides.unshift({ prefix: "/conversations/g1/", answer: (p, o) => service.fallThrough(p, o) });
    render(<AuthenticatedApp auth={auth} signOut={async () => {}} deps={deps} />);
    await settle();
    fireEvent.click(screen.getByText(name, { selector: ".conversation-panel nav .conversation-name *" }));
    await settle();
    const player = () => screen.getByRole("button", { name: /语音，5秒$/ });
    await act(async () => fireEvent.click(player()));
    await settle();
    expect(player().getAttribute("aria-label")).toBe("停止播放语音，5秒");
    fireEvent.click(open());
    await settle();
    expect(player().getAttribute("aria-label")).toBe("播放语音，5秒");
  });
});

describe("answers of a broken service", () => {
  test("wrong-typed names, texts and file types are drawn with their fallbacks; the list stays across broken polls", async () => {
    vi.useFakeTimers();
    try {
      const { deps, service, emit } = setup();
      let listAnswer: unknown = {
        conversations: [
          conversation("c1", {
            otherUser: {
              id: "p1",
              displayName: { evil: "object" },
              accountNumber: "10002",
              avatarId: 2,
              online: false,
              lastReadSeq: "0",
            },
          } as never),
          conversation("c2", {
            otherUser: {
              id: "p2",
              displayName: "陈默",
              accountNumber: "10003",
              avatarId: 4,
              online: true,
              lastReadSeq: "0",
            },
          }),
        ],
      };
      const noMime = { ...file("a.bin", "application/zip"), mime: undefined };
      service.overrides.unshift(
        { prefix: "/conversations/c1/read", answer: () => ({ lastReadSeq: "3", nextSeq: "3", unreadCount: 0 }) },
        {
          prefix: "/conversations/c1/messages",
          answer: () => ({
            messages: [
              message("m1", 1, { text: { nested: ["x"] } as never }),
              { ...message("m2", 2), id: { bad: true } },
              message("f3", 3, { payloadKind: "FILE", text: null, file: noMime as never }),
              message("m4", 4, { text: "还在" }),
            ],
            hasMore: false,
          }),
        },
        {
          prefix: "/conversations",
          answer: (p, o) => (p === "/conversations" ? listAnswer : service.fallThrough(p, o)),
        },
      );
      const { container } = render(<AuthenticatedApp auth={auth} signOut={async () => {}} deps={deps} />);
      await settle();
      const rows = () =>
        [...container.querySelectorAll(".conversation-row:not(.request-row) .conversation-name")].map(
          (n) => n.firstChild?.textContent,
        );
      expect(rows()).toEqual(["陈默", "联系人"]);

      fireEvent.click(screen.getByText("联系人"));
      await settle();
      const seqs = () =>
        [...container.querySelectorAll(".message-list [data-message-seq]")].map((n) =>
          n.getAttribute("data-message-seq"),
        );
      expect(seqs()).toEqual(["1", "3", "4"]);
      expect(container.querySelector('[data-message-seq="1"] .message-text')?.textContent).toBe(paneTexts.encrypted);
      expect(container.querySelector('[data-message-seq="3"] .file-card')).not.toBeNull();
      expect(screen.getByText("还在")).toBeTruthy();

      // A live text far longer than any message holds is drawn cut, in the chat and in the list.
      act(() =>
        emit({ type: "message", message: message("m5", 5, { conversationId: "c1", text: "长".repeat(4_000_000) }) }),
      );
      await settle();
      const long = container.querySelector('[data-message-seq="5"] .message-text')?.textContent ?? "";
      expect(long.length).toBe(16_385);
      expect(long.endsWith("长…")).toBe(true);
      const preview = [...container.querySelectorAll(".conversation-preview")].map((p) => p.textContent ?? "");
      expect(Math.max(...preview.map((p) => p.length))).toBe(16_385);

      for (const broken of [null, {}, { conversations: "garbage" }]) {
        listAnswer = broken;
        await act(() => vi.advanceTimersByTimeAsync(5_000));
        expect(rows()).toEqual(["陈默", "联系人"]);
        expect(container.querySelector(".conversation-header")?.textContent).toContain("#10002");
        expect(screen.queryByText("选择一位联系人开始聊天")).toBeNull();
        expect(seqs()).toEqual(["1", "3", "4", "5"]);
      }
    } finally {
      vi.useRealTimers();
    }
  });
});
