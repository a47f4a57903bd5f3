import type { ReactNode } from "react";
import { cx } from "../../kit";

/** The chosen people as chips under a heading with the count text (the kit's summary, with a worded count). */
export function ChoiceSummary(props: {
  className: string;
  chipsClassName: string;
  count: string;
  children: ReactNode;
}) {
  return (
    <div className={cx("ui-selection-summary", props.className)}>
      <div className="ui-selection-summary-head">
        <h3>已选择成员</h3>
        <span>{props.count}</span>
      </div>
      <div className={cx("ui-selection-summary-chips", props.chipsClassName)}>{props.children}</div>
    </div>
  );
}
