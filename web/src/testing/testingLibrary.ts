/*
 * What the tests import as "@testing-library/react": the page renders through
 * Preact, so the tests render, act and clean up through its testing library,
 * and keep the React library's API (and its types) in their imports. Where the
 * two libraries differ in when renders and effects run, this module keeps to
 * what the React library does, which is what the tests were written against.
 */
import { configure } from "@testing-library/dom";
import { act as preactAct } from "@testing-library/preact";
import { options } from "preact";
import { EVENT_WAIT_MS } from "./eventWait";

export * from "@testing-library/preact";
// The Preact library's own `fireEvent` renames events for Preact without its
// React layer (a double-click becomes a "DoubleClick" event no browser fires).
// The DOM library's fires what a browser fires; the Preact library has already
// wrapped its dispatch in `act`, so renders settle as with React.
export { fireEvent } from "@testing-library/dom";

// Taken before any test fakes the timers.
const nextTask = globalThis.setImmediate;

// jsdom paints no frames. In the page Preact runs effects after the next frame;
// here they run as soon as the render that asked for them is done, as React
// runs them under test, whatever clock a test fakes.
options.requestAnimationFrame = (runEffects) => queueMicrotask(runEffects);

/** Resolves once the renders and effects due by now have run. */
function settle(): Promise<void> {
  return new Promise((resolve) => nextTask(resolve));
}

/**
 * Runs `callback` and settles renders and effects, as the React library's
 * `act` does. Preact's own `act` holds every render of an asynchronous callback
 * back until it resolves, so state set while fake time runs on would render
 * (and start its timers) only at the end; here it renders as it comes.
 */
export function act<T>(callback: () => T | PromiseLike<T>): Promise<T> {
  let result!: T | PromiseLike<T>;
  // A synchronous callback's renders and effects settle before this returns,
  // and what it throws is thrown here.
  void preactAct(() => {
    result = callback();
  });
  if (!isThenable(result)) return Promise.resolve(result);
  return Promise.resolve(result).then(async (value) => {
    await settle();
    return value;
  });
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | null)?.then === "function";
}

// As the React library does, `waitFor` and `findBy…` return only once the
// effects of what they waited for have run. They wait as long as any test
// waits for what should happen; their own default second is too short for
// a busy machine.
configure({
  asyncUtilTimeout: EVENT_WAIT_MS,
  asyncWrapper: async (waitForIt) => {
    const value = await waitForIt();
    await settle();
    return value;
  },
});
