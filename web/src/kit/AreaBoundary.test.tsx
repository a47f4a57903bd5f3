import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { AreaBoundary, areaFaultText, areaRetryMs } from "./AreaBoundary";

let broken: boolean;

/** Draws its text, or fails the way an object handed to the page as a text does. */
function Fragile({ text }: { text: string }) {
  if (broken) throw new Error("Objects are not valid as a React child");
  return <p>{text}</p>;
}

function Layout() {
  const [version, setVersion] = useState(1);
  const [clicks, setClicks] = useState(0);
  return (
    <>
      <button type="button" onClick={() => setClicks((c) => c + 1)}>
        窗口按钮 {clicks}
      </button>
      <button type="button" onClick={() => setVersion((v) => v + 1)}>
        新数据
      </button>
      <AreaBoundary area="列表" resetKeys={[version]}>
        <Fragile text={`列表 ${version}`} />
      </AreaBoundary>
      <AreaBoundary area="窗格">
        <p>窗格</p>
      </AreaBoundary>
    </>
  );
}

beforeEach(() => {
  broken = false;
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test("a fault while drawing one area stays there; the rest keeps working and the area comes back with new data", () => {
  broken = true;
  render(<Layout />);
  expect(screen.getByRole("alert").textContent).toBe(areaFaultText);
  expect(screen.getByText("窗格")).toBeTruthy();
  fireEvent.click(screen.getByText(/窗口按钮/));
  expect(screen.getByText("窗口按钮 1")).toBeTruthy();
  expect(console.error).toHaveBeenCalledWith(expect.stringContaining("列表"), expect.anything(), expect.anything());

  broken = false;
  fireEvent.click(screen.getByText("新数据"));
  expect(screen.getByText("列表 2")).toBeTruthy();
  expect(screen.queryByRole("alert")).toBeNull();
});

test("a failed area tries again by itself, and keeps its sentence while the fault lasts", () => {
  broken = true;
  render(<Layout />);
  act(() => vi.advanceTimersByTime(areaRetryMs));
  expect(screen.getByRole("alert").textContent).toBe(areaFaultText);
  broken = false;
  act(() => vi.advanceTimersByTime(areaRetryMs));
  expect(screen.getByText("列表 1")).toBeTruthy();
  expect(screen.queryByRole("alert")).toBeNull();
});

test("a given stand-in replaces the sentence", () => {
  broken = true;
  render(
    <AreaBoundary area="对话框" fallback={<span>关闭它</span>}>
      <Fragile text="x" />
    </AreaBoundary>,
  );
  expect(screen.getByText("关闭它")).toBeTruthy();
});
