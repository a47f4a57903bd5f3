import { describe, expect, test } from "vitest";
import type { GroupMember } from "../../service";
import { matchMembers, memberMatcher, placeMentionPopup } from "./mentionPlacement";

const member = (id: string, displayName: string, accountNumber: string): [string, GroupMember] => [
  id,
  { id, displayName, accountNumber, avatarId: 1, role: "MEMBER", online: true },
];

const members = new Map([
  member("u-me", "张自己", "10001"),
  member("u1", "张三", "20123"),
  member("u2", "Alice", "30001"),
  member("u3", "李四", "11234"),
  member("u4", "小张", "40000"),
]);

describe("matchMembers", () => {
  test.each<[string, string[]]>([
    ["", ["u1", "u2", "u3", "u4"]],
    ["张", ["u1", "u4"]],
    ["alice", ["u2"]],
    ["ALI", ["u2"]],
    ["123", ["u1", "u3"]],
    ["李四", ["u3"]],
    ["王", []],
  ])("%j", (query, ids) => {
    expect(matchMembers(members, "u-me", query).map((m) => m.id)).toEqual(ids);
  });
});

describe("memberMatcher", () => {
  // Typed on, corrected, typed in the middle, and a new member list: each key
  // answers what a search of every member answers.
  test("answers each key of a typing as matchMembers does", () => {
    const match = memberMatcher();
    const renamed = new Map(members);
    renamed.set("u2", { ...members.get("u2")!, displayName: "张 Alice" });
    const keys: [ReadonlyMap<string, GroupMember>, string][] = [
      [members, ""],
      [members, "张"],
      [members, "张三"],
      [members, "张"],
      [members, "1"],
      [members, "12"],
      [members, "123"],
      [members, "1234"],
      [members, "A"],
      [members, "Al"],
      [members, "ali"],
      [renamed, "ali"],
      [renamed, "张"],
      [renamed, "张 "],
      [renamed, "张 a"],
    ];
    for (const [list, query] of keys) {
      expect(
        match(list, "u-me", query).map((m) => m.id),
        query,
      ).toEqual(matchMembers(list, "u-me", query).map((m) => m.id));
    }
  });
});

describe("placeMentionPopup", () => {
  const view = { viewportWidth: 1280, viewportHeight: 800, viewportTop: 0, windowHeight: 800 };

  test("8 px above the text area, growing upwards", () => {
    expect(placeMentionPopup({ left: 400, top: 700 }, view)).toEqual({
      left: 400,
      bottom: 108,
      width: 280,
      maxHeight: 260,
    });
  });

  test("kept inside a narrow viewport", () => {
    const narrow = { ...view, viewportWidth: 260 };
    expect(placeMentionPopup({ left: 100, top: 700 }, narrow)).toEqual({
      left: 8,
      bottom: 108,
      width: 244,
      maxHeight: 260,
    });
  });

  test("little room above: at least 80 px; a visual viewport scrolled down counts from its top", () => {
    expect(placeMentionPopup({ left: 20, top: 60 }, view).maxHeight).toBe(80);
    expect(placeMentionPopup({ left: 20, top: 300 }, { ...view, viewportTop: 150 }).maxHeight).toBe(134);
    expect(placeMentionPopup({ left: 20, top: 700 }, { ...view, viewportHeight: 200 }).maxHeight).toBe(184);
  });
});
