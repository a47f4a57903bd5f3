import { fireEvent, render } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import { WindowedList } from "./WindowedList";
import { rowWindow, windowedFrom } from "./windowedRows";
import { scrollView } from "./testing/scroll";

const metrics = { pitch: 60, gap: 5 };

describe("the rows a long list draws", () => {
  test.each([
    ["a short list is drawn whole", windowedFrom, 5_000, 600, undefined, [0, windowedFrom], undefined],
    ["before the view is measured, the first rows", 2_000, 0, 0, undefined, [0, 40], undefined],
    // What a search leaves of a long list (its hundred-odd matches) is windowed too.
    ["a hundred-odd rows, the view and a margin below it", 111, 0, 600, undefined, [0, 20], undefined],
    ["at the top, the view and a margin below it", 2_000, 0, 600, undefined, [0, 20], undefined],
    ["mid-way, the view and a margin each side", 2_000, 60_000, 600, undefined, [990, 1_020], undefined],
    ["scrolled past the end, the last rows", 2_000, 500_000, 600, undefined, [1_999, 2_000], undefined],
    ["a kept row far below the view is drawn besides the view", 2_000, 0, 600, 1_999, [0, 20], 1_999],
    ["a kept row far above a view scrolled down is drawn besides it", 2_000, 60_000, 600, 3, [990, 1_020], 3],
    ["a kept row inside the view changes nothing", 2_000, 0, 600, 5, [0, 20], undefined],
    ["a kept row just past the view joins it", 2_000, 0, 600, 20, [0, 21], undefined],
    ["a kept row just before the view joins it", 2_000, 60_000, 600, 989, [989, 1_020], undefined],
  ])("%s", (_name, count, top, height, keep, [start, end], kept) => {
    const w = rowWindow(count, top, height, metrics, keep);
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.kept?.index).toBe(kept);
    // The spacers keep the whole list's height, the grid's gaps between them and the rows included.
    const drawn = (w.end - w.start + (w.kept ? 1 : 0)) * metrics.pitch - metrics.gap;
    const spacers = [w.before, w.after, w.kept?.between ?? 0];
    const total = drawn + spacers.reduce((sum, h) => sum + (h > 0 ? h + metrics.gap : 0), 0);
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

  test("scrolled away from its kept row, it draws the rows in view and still the kept one, in list order", () => {
    const items = Array.from({ length: 300 }, (_, i) => `行 ${i + 1}`);
    const { container } = render(
      <WindowedList
        className="list"
        items={items}
        rowPitch={50}
        keep={0}
        renderItem={(item) => <div key={item}>{item}</div>}
      />,
    );
    const list = container.querySelector(".list")!;
    const rows = () => [...list.children].filter((c) => !c.hasAttribute("data-row-spacer")).map((c) => c.textContent);
    scrollView(list, 150 * 50, 500);
    expect(rows()).toContain("行 151");
    expect(rows()).toContain("行 160");
    expect(rows()[0]).toBe("行 1");
    // The spacer between the kept row and the view stands for the rows left out.
    const between = list.children[1] as HTMLElement;
    const firstInView = Number(rows()[1]!.split(" ")[1]) - 1;
    expect(between.style.height).toBe(`${(firstInView - 1) * 50}px`);
  });
});
