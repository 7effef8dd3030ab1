import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { installFakeWebSocket } from "./fakeWebSocket";
import { resetPageStateForTests } from "./resetPageState";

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
