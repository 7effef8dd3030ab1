// The desktop's caret rule in the real program: after the blink timeout
// without input the e-mail field's caret is restarted with blinking off. That
// must leave the page as it was: the field keeps the focus, the page sees no
// focus or blur events, and what is typed next lands in the field. (Whether
// the caret shows cannot be read through WebDriver: its screenshots wait for
// a repaint, and a steady caret repaints nothing.) The timeout comes from the
// user's GTK settings, shortened here to keep the test short.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { programTests } from "./harness.mjs";

const programs = programTests();
const blinkTimeoutSeconds = 1;
const config = mkdtempSync(join(tmpdir(), "corvane-caret-"));
mkdirSync(join(config, "gtk-3.0"));
writeFileSync(join(config, "gtk-3.0", "settings.ini"), `[Settings]\ngtk-cursor-blink-timeout=${blinkTimeoutSeconds}\n`);
after(() => rmSync(config, { recursive: true, force: true }));

test("the caret's blink timeout leaves the focus, the page's events and typing as they were", async () => {
  const run = await programs.start({ env: { XDG_CONFIG_HOME: config } });
  await run.waitForPage("document.activeElement?.type === 'email'", "the sign-in screen's e-mail field to have the focus");
  // The restart takes the page's caret away (the page sees its selection
  // emptied) and puts it back; the page must see nothing else of it.
  await run.execute(`window.focusEvents = [];
    for (const type of ["focus", "blur", "focusin", "focusout"]) addEventListener(type, () => focusEvents.push(type), true);
    window.caretRestarts = 0;
    window.keyPressedAt = performance.now();
    document.addEventListener("selectionchange", (event) => {
      if (event.timeStamp > keyPressedAt && !document.getSelection().rangeCount) caretRestarts++;
    });`);
  // The timeout may have run out while the page was still loading, before
  // there was a caret to restart: a key pressed through the toolkit, as a
  // person would (WebDriver's keys go to the page past it), starts it anew
  // now that the field has the focus. The restart comes once it has run out.
  execFileSync("xdotool", ["key", "shift"], { env: { ...process.env, DISPLAY: run.display } });
  await run.waitForPage("window.caretRestarts > 0", "the caret to be restarted");
  assert.deepEqual(
    await run.execute("return { field: document.activeElement.type, events: focusEvents };"),
    { field: "email", events: [] },
  );

  const found = await run.session.command("POST", "/element", { using: "css selector", value: "input[type=email]" });
  await run.session.command("POST", `/element/${Object.values(found)[0]}/value`, { text: "ab" });
  assert.deepEqual(await run.execute("return { value: document.activeElement.value, events: focusEvents };"), {
    value: "ab",
    events: [],
  });
});
