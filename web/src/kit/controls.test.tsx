import { describe, expect, test, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button, Chip, Field, IconButton, Notice, SearchBox, TextArea, TextInput } from "./controls";
import { FormDisabledContext } from "./contexts";

describe("Field", () => {
  test.each([
    { name: "plain", hint: undefined, error: undefined, described: false, invalid: null, alert: false },
    { name: "hint", hint: "最多 20 个字", error: undefined, described: true, invalid: null, alert: false },
    {
      name: "error wins over hint",
      hint: "最多 20 个字",
      error: "昵称不能为空",
      described: true,
      invalid: "true",
      alert: true,
    },
  ])("$name", ({ hint, error, described, invalid, alert }) => {
    render(
      <Field label="昵称" hint={hint} error={error}>
        <TextInput />
      </Field>,
    );
    const input = screen.getByLabelText("昵称");
    const describedBy = input.getAttribute("aria-describedby");
    expect(describedBy !== null).toBe(described);
    if (describedBy) {
      expect(describedBy).toBe(`${input.id}-help`);
      expect(document.getElementById(describedBy)?.textContent).toBe(error ?? hint);
    }
    expect(input.getAttribute("aria-invalid")).toBe(invalid);
    expect(screen.queryByRole("alert") !== null).toBe(alert);
  });
});

test("a true FormDisabledContext disables every kit control under it", () => {
  render(
    <FormDisabledContext.Provider value>
      <Button>发送</Button>
      <IconButton aria-label="更多" />
      <TextInput aria-label="输入" />
      <TextArea aria-label="多行" />
    </FormDisabledContext.Provider>,
  );
  for (const element of [
    screen.getByRole("button", { name: "发送" }),
    screen.getByRole("button", { name: "更多" }),
    screen.getByLabelText("输入"),
    screen.getByLabelText("多行"),
  ]) {
    expect((element as HTMLButtonElement).disabled).toBe(true);
  }
});

test("buttons default to type button and are busy while loading", () => {
  render(
    <form>
      <Button loading>保存</Button>
    </form>,
  );
  const button = screen.getByRole("button", { name: "保存" }) as HTMLButtonElement;
  expect(button.type).toBe("button");
  expect(button.disabled).toBe(true);
  expect(button.getAttribute("aria-busy")).toBe("true");
  expect(button.className).toBe("ui-button ui-button-primary ui-button-default");
});

test("the search box clears itself", () => {
  function Search() {
    const [value, setValue] = useState("");
    return <SearchBox value={value} onValueChange={setValue} aria-label="搜索" />;
  }
  render(<Search />);
  expect(screen.queryByRole("button", { name: "清除搜索" })).toBeNull();
  fireEvent.change(screen.getByLabelText("搜索"), { target: { value: "张" } });
  fireEvent.click(screen.getByRole("button", { name: "清除搜索" }));
  expect((screen.getByLabelText("搜索") as HTMLInputElement).value).toBe("");
  expect(screen.queryByRole("button", { name: "清除搜索" })).toBeNull();
});

test("chips and notices", () => {
  const remove = vi.fn();
  render(
    <>
      <Chip label="李雷" onRemove={remove} />
      <Chip label="韩梅梅" />
      <Notice tone="danger">出错了</Notice>
      <Notice>提示</Notice>
    </>,
  );
  fireEvent.click(screen.getByRole("button", { name: "移除 李雷" }));
  expect(remove).toHaveBeenCalledTimes(1);
  expect(screen.getByTitle("韩梅梅").tagName).toBe("SPAN");
  expect(screen.getByRole("alert").textContent).toBe("出错了");
  expect(screen.getByRole("status").textContent).toBe("提示");
});
