import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetPageStateForTests } from "./resetPageState";

afterEach(() => {
  cleanup();
  resetPageStateForTests();
  localStorage.clear();
  delete window.__CORVANE_IPC__;
});
