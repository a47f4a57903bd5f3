import { describe, expect, test } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { Conversation, GroupMember } from "../../service";
import { useGroupMembers } from "./groupMembers";
import { groupConversation } from "./testing/modelFixture";

const group = (id: string): Conversation => ({ ...groupConversation, id });
const member = (name: string): GroupMember => ({
  id: "u1",
  displayName: name,
  accountNumber: "10001",
  avatarId: 1,
  role: "OWNER",
  online: true,
});

/** A members service whose answers the test gives by hand. */
function slowService() {
  const asked: { id: string; answer: (list: GroupMember[]) => Promise<void> }[] = [];
  const load = (id: string) =>
    new Promise<GroupMember[]>((resolve) => {
      asked.push({
        id,
        answer: async (list) => {
          await act(async () => resolve(list));
        },
      });
    });
  return { asked, load };
}

describe("group members", () => {
  test("an answer for the group no longer open is dropped; the open one's is kept", async () => {
    const { asked, load } = slowService();
    const { result, rerender } = renderHook(({ conversation }) => useGroupMembers(conversation, true, false, load), {
      initialProps: { conversation: group("g-a") },
    });
    rerender({ conversation: group("g-b") });
    expect(asked.map((a) => a.id)).toEqual(["g-a", "g-b"]);
    await asked[0]!.answer([member("甲组的人")]);
    expect(result.current).toBeUndefined();
    await asked[1]!.answer([member("乙组的人")]);
    expect(result.current?.get("u1")?.displayName).toBe("乙组的人");
  });

  test("the connection or the dialog changing meanwhile loads once more after the answer", async () => {
    const { asked, load } = slowService();
    const { result, rerender } = renderHook(
      ({ online, dialog }) => useGroupMembers(group("g-a"), online, dialog, load),
      { initialProps: { online: true, dialog: false } },
    );
    rerender({ online: false, dialog: false });
    rerender({ online: false, dialog: true });
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(asked).toHaveLength(1);
    await asked[0]!.answer([member("旧名")]);
    expect(result.current?.get("u1")?.displayName).toBe("旧名");
    expect(asked).toHaveLength(2);
    await asked[1]!.answer([member("新名")]);
    expect(result.current?.get("u1")?.displayName).toBe("新名");
    expect(asked).toHaveLength(2);
  });
});
