// The desktop's caret rule in the real program: after the blink timeout
// without input the e-mail field's caret stands still and visible, and the
// next key press makes it blink again. The timeout comes from the user's GTK
// settings, shortened here to keep the test short.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { programTests } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const programs = programTests();
const blinkTimeoutSeconds = 2;
const config = mkdtempSync(join(tmpdir(), "corvane-caret-"));
mkdirSync(join(config, "gtk-3.0"));
writeFileSync(join(config, "gtk-3.0", "settings.ini"), `[Settings]\ngtk-cursor-blink-timeout=${blinkTimeoutSeconds}\n`);
after(() => rmSync(config, { recursive: true, force: true }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The field's pictures over `ms` (a blink's phase lasts 600 ms by default),
// as a count of distinct ones and whether each shows something dark (the
// caret; the empty field has no other dark pixel).
async function fieldPictures(run, element, ms) {
  const pictures = [];
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const png = Buffer.from(await run.session.command("GET", `/element/${element}/screenshot`), "base64");
    pictures.push(decodePng(png));
    await sleep(100);
  }
  const distinct = new Set(pictures.map((p) => p.pixels.toString("base64"))).size;
  return { distinct, dark: pictures.map(hasDarkPixels) };
}

function hasDarkPixels({ pixels, channels }) {
  for (let i = 0; i < pixels.length; i += channels) {
    if (pixels[i] < 100 && pixels[i + 1] < 100 && pixels[i + 2] < 100) return true;
  }
  return false;
}

test("the e-mail field's caret stands still after the blink timeout and blinks again on input", async () => {
  const run = await programs.start({ env: { XDG_CONFIG_HOME: config } });
  await run.waitForPage("document.activeElement?.type === 'email'", "the sign-in screen's e-mail field to have the focus");
  const found = await run.session.command("POST", "/element", { using: "css selector", value: "input[type=email]" });
  const element = Object.values(found)[0];

  const blinking = await fieldPictures(run, element, 1500);
  assert.ok(blinking.distinct > 1, "the caret blinks at first");

  await sleep(blinkTimeoutSeconds * 1000 + 500);
  const resting = await fieldPictures(run, element, 1500);
  assert.equal(resting.distinct, 1, "the caret stands still");
  assert.ok(resting.dark.every(Boolean), "and stays visible");
  assert.equal(await run.execute("return document.activeElement?.type;"), "email", "the field keeps the focus");

  await run.session.command("POST", `/element/${element}/value`, { text: "a" });
  assert.equal(await run.execute("return document.activeElement.value;"), "a");
  const typed = await fieldPictures(run, element, 1500);
  assert.ok(typed.distinct > 1, "the caret blinks again after the key press");
});
