import { fireEvent, render } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { WindowedList } from "./WindowedList";
import { rowWindow, windowedFrom } from "./windowedRows";
import { scrollView } from "./testing/scroll";

const metrics = { pitch: 60, gap: 5 };

describe("the rows a long list draws", () => {
  test.each([
    ["a short list is drawn whole", windowedFrom, 5_000, 600, undefined, [0, windowedFrom]],
    ["before the view is measured, the first rows", 2_000, 0, 0, undefined, [0, 40]],
    ["at the top, the view and a margin below it", 2_000, 0, 600, undefined, [0, 20]],
    ["mid-way, the view and a margin each side", 2_000, 60_000, 600, undefined, [990, 1_020]],
    ["scrolled past the end, the last rows", 2_000, 500_000, 600, undefined, [1_999, 2_000]],
    ["a kept row far below the view is drawn", 2_000, 0, 600, 1_999, [1_989, 2_000]],
    ["a kept row inside the view changes nothing", 2_000, 0, 600, 5, [0, 20]],
  ])("%s", (_name, count, top, height, keep, [start, end]) => {
    const w = rowWindow(count, top, height, metrics, keep);
    expect([w.start, w.end]).toEqual([start, end]);
    // The spacers keep the whole list's height, the grid's gaps between them and the rows included.
    const drawn = (w.end - w.start) * metrics.pitch - metrics.gap;
    const total = (w.before > 0 ? w.before + metrics.gap : 0) + drawn + (w.after > 0 ? w.after + metrics.gap : 0);
    expect(total).toBe(count * metrics.pitch - metrics.gap);
  });
});

describe("a windowed list", () => {
  test("every row of 2,000 is reached by scrolling, in order, and answers its click", () => {
    const items = Array.from({ length: 2_000 }, (_, i) => `行 ${i + 1}`);
    const chosen = vi.fn();
    const { container } = render(
      <WindowedList
        className="list"
        items={items}
        rowPitch={50}
        renderItem={(item) => (
          <button key={item} type="button" onClick={() => chosen(item)}>
            {item}
          </button>
        )}
      />,
    );
    const list = container.querySelector(".list")!;
    const shown = () => [...list.querySelectorAll("button")].map((b) => b.textContent);
    expect(shown()[0]).toBe("行 1");
    expect(shown().length).toBeLessThan(100);
    scrollView(list, 1_000 * 50, 500);
    expect(shown()).toContain("行 1001");
    expect(shown()).not.toContain("行 1");
    const spacerAbove = list.firstElementChild as HTMLElement;
    const first = Number(shown()[0]!.split(" ")[1]) - 1;
    expect(spacerAbove.getAttribute("aria-hidden")).toBe("true");
    expect(spacerAbove.style.height).toBe(`${first * 50}px`);
    scrollView(list, 2_000 * 50, 500);
    expect(shown().at(-1)).toBe("行 2000");
    const expected = items.slice(items.indexOf(shown()[0]!));
    expect(shown()).toEqual(expected);
    fireEvent.click([...list.querySelectorAll("button")].find((b) => b.textContent === "行 2000")!);
    expect(chosen).toHaveBeenCalledWith("行 2000");
  });
});
