// The desktop's caret rule in the real program under X11 (see caret.mjs).
import { execFileSync } from "node:child_process";
import { after, test } from "node:test";

import { assertCaretRestartLeavesThePage, shortBlinkTimeoutConfig } from "./caret.mjs";
import { programTests } from "./harness.mjs";

const programs = programTests();
const config = shortBlinkTimeoutConfig();
after(config.remove);

test("the caret's blink timeout leaves the focus, the page's events and typing as they were", async () => {
  const run = await programs.start({ env: { XDG_CONFIG_HOME: config.folder } });
  await run.waitForPage("document.activeElement?.type === 'email'", "the sign-in screen's e-mail field to have the focus");
  await assertCaretRestartLeavesThePage(run, {
    pressKey: () => execFileSync("xdotool", ["key", "shift"], { env: { ...process.env, DISPLAY: run.display } }),
    typeInField: async (text) => {
      const found = await run.session.command("POST", "/element", { using: "css selector", value: "input[type=email]" });
      await run.session.command("POST", `/element/${Object.values(found)[0]}/value`, { text });
    },
  });
});
