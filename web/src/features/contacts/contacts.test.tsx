import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { ApiError, type AuthSession, type LookedUpUser } from "../../service";
import { AddContactDialog, type ContactService } from "./AddContactDialog";
import { ContactLookup, classifyNumber, numberFieldText, type LookupState } from "./contactLookup";

const auth: AuthSession = {
  sessionId: "s",
  deviceId: "d",
  user: { id: "u1", accountNumber: "10001", displayName: "林舟", avatarId: 3 },
};

const user = (number: string, extra: Partial<LookedUpUser> = {}): LookedUpUser => ({
  id: `id-${number}`,
  displayName: `用户${number}`,
  accountNumber: number,
  avatarId: 4,
  isContact: false,
  pendingRequest: false,
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** Timers run by hand; lookups answered by hand. */
function fakeService() {
  const timers = new Map<number, () => void>();
  let next = 1;
  const lookups: Array<{ number: string; answer: ReturnType<typeof deferred<LookedUpUser>> }> = [];
  const service: ContactService = {
    lookup: (number) => {
      const answer = deferred<LookedUpUser>();
      lookups.push({ number, answer });
      return answer.promise;
    },
    sendRequest: vi.fn(async () => null),
    startChat: vi.fn(async () => "conv-1"),
    setTimeout: (run) => {
      const id = next++;
      timers.set(id, run);
      return id;
    },
    clearTimeout: (id) => void timers.delete(id as number),
  };
  const fire = () => {
    const pending = [...timers.values()];
    timers.clear();
    for (const run of pending) run();
  };
  return { service, timers, lookups, fire };
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

describe("the number field", () => {
  test.each([
    ["12a3", "123"],
    ["１２3", "3"],
    [" 100 02 ", "10002"],
    ["123456789012345", "12345678901"],
  ])("typing %j keeps %j", (typed, kept) => expect(numberFieldText(typed)).toBe(kept));

  test.each([
    ["", "idle"],
    ["12", "tooShort"],
    ["10001", "self"],
    ["100", null],
  ])("%j is %s before any request", (query, kind) => expect(classifyNumber(query, "10001")?.kind ?? null).toBe(kind));
});

describe("the lookup", () => {
  test("five quick keystrokes send one lookup, for the final text", async () => {
    const { service, lookups, fire } = fakeService();
    const shown: LookupState[] = [];
    const finder = new ContactLookup(
      service,
      () => "10001",
      (s) => shown.push(s),
    );
    for (const text of ["1", "10", "100", "1000", "10002"]) finder.typed(text);
    expect(lookups).toHaveLength(0);
    fire();
    expect(lookups.map((l) => l.number)).toEqual(["10002"]);
    lookups[0]!.answer.resolve(user("10002"));
    await settle();
    expect(shown.at(-1)).toEqual({ kind: "found", user: user("10002") });
  });

  test("a slow answer for an earlier number is never shown", async () => {
    const { service, lookups } = fakeService();
    const shown: LookupState[] = [];
    const finder = new ContactLookup(
      service,
      () => "10001",
      (s) => shown.push(s),
    );
    finder.submit("10002");
    finder.typed("1000");
    finder.submit("10003");
    lookups[1]!.answer.resolve(user("10003"));
    await settle();
    lookups[0]!.answer.resolve(user("10002"));
    await settle();
    expect(shown.at(-1)).toEqual({ kind: "found", user: user("10003") });
    expect(shown.some((s) => s.kind === "found" && s.user.accountNumber === "10002")).toBe(false);
    // Also a failure of a stale lookup is dropped, and nothing arrives once the dialog is gone.
    finder.submit("10004");
    finder.dispose();
    lookups[2]!.answer.reject(new Error("late"));
    await settle();
    expect(shown.at(-1)?.kind).toBe("looking");
  });
});

function dialog(service: ContactService) {
  const onStarted = vi.fn();
  const onContactsChanged = vi.fn();
  render(
    <AddContactDialog
      auth={auth}
      onClose={() => {}}
      onStarted={onStarted}
      onContactsChanged={onContactsChanged}
      service={service}
    />,
  );
  const field = screen.getByLabelText("对方的登录号码") as HTMLInputElement;
  return { field, onStarted, onContactsChanged };
}

const byRole = (role: string, name: string) => screen.getByRole(role, { name, hidden: true }) as HTMLButtonElement;

describe("the add-contact dialog", () => {
  test("too short and one's own number send nothing, also on Enter; a failed lookup shows not found", async () => {
    const { service, lookups, fire } = fakeService();
    const { field } = dialog(service);
    fireEvent.change(field, { target: { value: "12" } });
    expect(screen.getByText("请输入 3–11 位数字号码")).toBeTruthy();
    expect(byRole("button", "查找").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "10001" } });
    fireEvent.submit(field.form!);
    fire();
    expect(screen.getByText("这是你自己的号码，不能添加自己为联系人")).toBeTruthy();
    expect(lookups).toHaveLength(0);
    fireEvent.change(field, { target: { value: "99999" } });
    expect(screen.getByText("正在查找…")).toBeTruthy();
    expect(byRole("button", "查找").disabled).toBe(true);
    fire();
    lookups[0]!.answer.reject(new ApiError(404, "user_not_found"));
    await settle();
    expect(screen.getByText("未找到该号码的用户")).toBeTruthy();
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    // Once a result shows, Enter repeats the lookup at once.
    fireEvent.submit(field.form!);
    expect(lookups).toHaveLength(2);
  });

  test.each([
    ["a contact", { isContact: true }, "已在联系人列表", true, false],
    ["an asked user", { pendingRequest: true }, "已发送请求，等待对方处理", false, true],
    ["anyone else", {}, "", false, false],
  ])("the card of %s", async (_name, extra, status, chat, pendingTag) => {
    const { service, lookups, fire } = fakeService();
    const { field } = dialog(service);
    fireEvent.change(field, { target: { value: "10002" } });
    fire();
    lookups[0]!.answer.resolve(user("10002", extra));
    await settle();
    expect(screen.getByText("用户10002")).toBeTruthy();
    expect(document.querySelector(".contact-card-done")?.textContent ?? "").toBe(status);
    expect(screen.queryByText("发消息") !== null).toBe(chat);
    expect(screen.queryByText("等待处理") !== null).toBe(pendingTag);
    expect(screen.queryByLabelText("好友请求留言") !== null).toBe(status === "");
  });

  // The message after the outcome is read from the next found user's card: a sent card draws no message field.
  test.each([
    ["success", null, "好友请求已发送，等待对方处理", "", ""],
    // The card turns to sent; the number and the typed message stay.
    ["a pending request", new ApiError(409, "request_pending"), "好友请求已发送，等待对方处理", "  hi  ", "10002"],
    ["a service code", new ApiError(400, "contact_exists"), "", "  hi  ", "10002"],
    ["an error without message", new Error(""), "", "  hi  ", "10002"],
  ])("sending a request: %s", async (_name, failure, sentText, messageAfter, numberAfter) => {
    const { service, lookups, fire } = fakeService();
    if (failure) vi.mocked(service.sendRequest).mockRejectedValueOnce(failure);
    const { field, onContactsChanged } = dialog(service);
    fireEvent.change(field, { target: { value: "10002" } });
    fire();
    lookups[0]!.answer.resolve(user("10002"));
    await settle();
    fireEvent.change(screen.getByLabelText("好友请求留言"), { target: { value: "  hi  " } });
    fireEvent.click(byRole("button", "发送请求"));
    await settle();
    expect(service.sendRequest).toHaveBeenCalledWith("10002", "hi");
    expect(screen.queryByText("好友请求已发送，等待对方处理") !== null).toBe(sentText !== "");
    expect(field.value).toBe(numberAfter);
    expect(screen.queryByLabelText("好友请求留言") !== null).toBe(sentText === "");
    expect(onContactsChanged).toHaveBeenCalledTimes(failure ? 0 : 1);
    const alert = screen.queryByRole("alert", { hidden: true })?.textContent ?? "";
    if (failure instanceof ApiError && failure.code === "contact_exists") expect(alert).toBe("contact_exists");
    else if (failure && !(failure instanceof ApiError)) expect(alert).toBe("发送失败，请稍后重试");
    else expect(alert).toBe("");

    fireEvent.change(field, { target: { value: "10003" } });
    fire();
    lookups[1]!.answer.resolve(user("10003"));
    await settle();
    expect((screen.getByLabelText("好友请求留言") as HTMLInputElement).value).toBe(messageAfter);
  });

  test("a contact's chat opens through onStarted; a failure keeps the dialog with its line", async () => {
    const { service, lookups, fire } = fakeService();
    const { field, onStarted } = dialog(service);
    fireEvent.change(field, { target: { value: "10002" } });
    fire();
    lookups[0]!.answer.resolve(user("10002", { isContact: true }));
    await settle();
    vi.mocked(service.startChat).mockRejectedValueOnce(new Error("offline"));
    fireEvent.click(byRole("button", "发消息"));
    await settle();
    expect(screen.getByText("无法发起会话，请稍后重试")).toBeTruthy();
    fireEvent.click(byRole("button", "发消息"));
    await settle();
    expect(service.startChat).toHaveBeenLastCalledWith("id-10002");
    expect(onStarted).toHaveBeenCalledWith("conv-1");
  });
});
