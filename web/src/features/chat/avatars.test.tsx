import { describe, expect, test } from "vitest";
import { render } from "@testing-library/react";
import { GroupAvatar, GroupIcon, firstCharacter, nextGroupAvatar, randomGroupAvatar } from "./avatars";

describe("group pictures", () => {
  test.each([
    [0, "/group-avatars/1.jpg"],
    [10, "/group-avatars/1.jpg"],
    [undefined, "/group-avatars/1.jpg"],
    [7, "/group-avatars/7.jpg"],
  ])("GroupAvatar of %s shows %s", (id, src) => {
    const { container } = render(<GroupAvatar avatarId={id} className="conversation-header-avatar" />);
    const img = container.querySelector(".group-avatar.conversation-header-avatar img")!;
    expect(img.getAttribute("src")).toBe(src);
    expect(img.getAttribute("alt")).toBe("群组头像");
  });

  test.each([
    [1, 2],
    [8, 9],
    [9, 1],
    [12, 1],
    [0, 1],
  ])("nextGroupAvatar(%i) is %i", (id, next) => {
    expect(nextGroupAvatar(id)).toBe(next);
  });

  test("randomGroupAvatar covers 1 to 9 evenly from its random source", () => {
    expect([0, 0.1112, 0.5, 0.999999].map((r) => randomGroupAvatar(() => r))).toEqual([1, 2, 5, 9]);
  });

  test("GroupIcon is hidden from assistive technology at its size", () => {
    const { container } = render(<GroupIcon size={11} />);
    const icon = container.querySelector(".group-icon") as HTMLElement;
    expect(icon.getAttribute("aria-hidden")).toBe("true");
    expect(icon.style.width).toBe("11px");
    expect(icon.querySelector(".group-icon-users")).not.toBeNull();
  });
});

test.each([
  ["林舟", "林"],
  ["  Ada", "A"],
  ["😀 smile", "😀"],
  ["𠀋字", "𠀋"],
  ["👍🏽ok", "👍🏽"],
  ["", ""],
])("firstCharacter(%j) is a whole character", (name, first) => {
  expect(firstCharacter(name)).toBe(first);
});
