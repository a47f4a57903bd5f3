import { expect, test, vi } from "vitest";
import { render } from "@testing-library/react";
import { useEffect } from "react";
import { isBusy, markBusy, subscribeBusy, usePendingOperations } from "./busy";

test("a release counts once however often it is called", () => {
  const listener = vi.fn();
  const unsubscribe = subscribeBusy(listener);
  const releaseA = markBusy();
  const releaseB = markBusy();
  expect(isBusy()).toBe(true);
  releaseA();
  releaseA();
  expect(isBusy()).toBe(true);
  releaseB();
  expect(isBusy()).toBe(false);
  expect(listener).toHaveBeenCalledTimes(4);
  unsubscribe();
  markBusy()();
  expect(listener).toHaveBeenCalledTimes(4);
});

test("a component that goes away mid-operation leaves no token, and a late begin is a no-op", () => {
  let begin: (() => () => void) | null = null;
  function Worker() {
    const pending = usePendingOperations();
    begin = pending.begin;
    useEffect(() => {
      pending.begin();
      pending.begin();
    }, [pending]);
    return null;
  }
  const view = render(<Worker />);
  expect(isBusy()).toBe(true);
  const endEarly = begin!();
  endEarly();
  expect(isBusy()).toBe(true);
  view.unmount();
  expect(isBusy()).toBe(false);
  begin!();
  expect(isBusy()).toBe(false);
});
