import type { HTMLAttributes, ReactNode } from "react";
import { rowSpacerProps, useWindowedRows } from "./windowedRows";

export interface WindowedListProps<T> extends Omit<HTMLAttributes<HTMLDivElement>, "children"> {
  items: readonly T[];
  /** A row's height plus the list's gap, until a drawn row is measured. */
  rowPitch: number;
  /** A row that must be drawn whatever the scroll position (the one a key moved to). */
  keep?: number;
  renderItem: (item: T, index: number) => ReactNode;
  /** The list's parent scrolls it (the list is one part of what the parent shows). */
  inParent?: boolean;
}

/** A scrolling list of equal rows that draws only those near its scroll position (see `useWindowedRows`). */
export function WindowedList<T>({ items, rowPitch, keep, renderItem, inParent, ...rest }: WindowedListProps<T>) {
  const { ref, window: w } = useWindowedRows(items.length, rowPitch, keep, inParent);
  const kept = w.kept;
  const keptRow = kept ? renderItem(items[kept.index] as T, kept.index) : null;
  const between = kept ? <div {...rowSpacerProps} style={{ height: kept.between, flex: "none" }} /> : null;
  return (
    <div ref={ref} {...rest}>
      {w.before > 0 ? <div {...rowSpacerProps} style={{ height: w.before, flex: "none" }} /> : null}
      {kept && kept.index < w.start ? keptRow : null}
      {kept && kept.index < w.start ? between : null}
      {items.slice(w.start, w.end).map((item, i) => renderItem(item, w.start + i))}
      {kept && kept.index >= w.end ? between : null}
      {kept && kept.index >= w.end ? keptRow : null}
      {w.after > 0 ? <div {...rowSpacerProps} style={{ height: w.after, flex: "none" }} /> : null}
    </div>
  );
}
