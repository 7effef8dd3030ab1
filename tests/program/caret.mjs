// The desktop's caret rule, checked the same way on X11 and on Wayland: after
// the blink timeout without input the e-mail field's caret is restarted with
// blinking off. That must leave the page as it was: the field keeps the focus,
// the page sees no focus or blur events, and what is typed next lands in the
// field. (Whether the caret shows cannot be read through WebDriver: its
// screenshots wait for a repaint, and a steady caret repaints nothing.)
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A config folder whose GTK settings shorten the blink timeout to one second,
// to keep the tests short; `remove` takes it away again.
export function shortBlinkTimeoutConfig() {
  const folder = mkdtempSync(join(tmpdir(), "corvane-caret-"));
  mkdirSync(join(folder, "gtk-3.0"));
  writeFileSync(join(folder, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-cursor-blink-timeout=1\n");
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// With the e-mail field focused: `pressKey` presses a key through the toolkit
// (xdotool, as a person would; WebDriver's keys go to the page past it),
// which starts the timeout anew, since it may have run out while the page was
// still loading; the restart comes once it has run out again. Then
// `typeInField` types "ab" into the field.
export async function assertCaretRestartLeavesThePage(run, { pressKey, typeInField }) {
  await run.execute(`window.focusEvents = [];
    for (const type of ["focus", "blur", "focusin", "focusout"]) addEventListener(type, () => focusEvents.push(type), true);
    window.caretRestarts = 0;
    window.keyPressedAt = performance.now();
    document.addEventListener("selectionchange", (event) => {
      if (event.timeStamp > keyPressedAt && !document.getSelection().rangeCount) caretRestarts++;
    });`);
  pressKey();
  await run.waitForPage("window.caretRestarts > 0", "the caret to be restarted");
  assert.deepEqual(await run.execute("return { field: document.activeElement.type, events: focusEvents };"), {
    field: "email",
    events: [],
  });
  await typeInField("ab");
  assert.deepEqual(await run.execute("return { value: document.activeElement.value, events: focusEvents };"), {
    value: "ab",
    events: [],
  });
}
