import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { focusAutoFocusElementsOnMount } from "../app/autoFocusOnMount";
import { installFakeWebSocket } from "./fakeWebSocket";
import { usePinnedLocale } from "./locale";
import { resetPageStateForTests } from "./resetPageState";

// jsdom lacks the pointer-event handler properties browsers have. Preact names
// the event it listens for by them ("onpointerdown" in the element gives
// "pointerdown"); without them it would wait for "PointerDown", which nothing fires.
for (const type of ["down", "move", "up", "cancel", "over", "out", "enter", "leave"]) {
  const name = `onpointer${type}`;
  if (!(name in Element.prototype)) {
    Object.defineProperty(Element.prototype, name, { value: null, writable: true, configurable: true });
  }
}

// The page's own adjustments to the renderer.
focusAutoFocusElementsOnMount();

// Dates read the same on every machine: the page shows them in the user's locale.
usePinnedLocale("en-US");

// Screens with the chat open a voice socket: it never leaves the test.
beforeEach(() => {
  installFakeWebSocket();
});

afterEach(() => {
  cleanup();
  resetPageStateForTests();
  localStorage.clear();
  delete window.__CORVANE_IPC__;
});
