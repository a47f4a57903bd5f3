import { Component, type ErrorInfo, type ReactNode } from "react";

/** What an area shows in its place while it cannot be drawn. */
export const areaFaultText = "这部分内容暂时无法显示，稍后会自动重试";

/** How long a failed area waits before it tries to draw again by itself. */
export const areaRetryMs = 5_000;

export interface AreaBoundaryProps {
  /** Named in the console line of a fault. */
  area: string;
  /**
   * The data the area draws from: when any of it changes (new data, another
   * choice) a failed area draws again at once.
   */
  resetKeys?: readonly unknown[];
  /** What stands in the area's place; the short sentence when not given. */
  fallback?: ReactNode;
  className?: string;
  children?: ReactNode;
}

interface AreaBoundaryState {
  failed: boolean;
  resetKeys: readonly unknown[];
}

const sameKeys = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

/**
 * Keeps a fault while drawing one area (a list, a pane, a dialog, a card) to
 * that area: the rest of the window, its frame and window buttons included,
 * goes on working. The area shows a short sentence and draws again when its
 * data changes, or else a few seconds later.
 */
export class AreaBoundary extends Component<AreaBoundaryProps, AreaBoundaryState> {
  override state: AreaBoundaryState = { failed: false, resetKeys: this.props.resetKeys ?? [] };
  private retryTimer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(): Partial<AreaBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(
    props: AreaBoundaryProps,
    state: AreaBoundaryState,
  ): Partial<AreaBoundaryState> | null {
    const keys = props.resetKeys ?? [];
    if (sameKeys(keys, state.resetKeys)) return null;
    return { failed: false, resetKeys: keys };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`界面区域“${this.props.area}”绘制失败`, error, info.componentStack);
    this.scheduleRetry();
  }

  override componentDidUpdate(): void {
    if (!this.state.failed) this.clearRetry();
  }

  override componentWillUnmount(): void {
    this.clearRetry();
  }

  private scheduleRetry(): void {
    this.clearRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.setState({ failed: false });
    }, areaRetryMs);
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className={this.props.className ? `area-fault ${this.props.className}` : "area-fault"} role="alert">
        {areaFaultText}
      </div>
    );
  }
}
