// The profile page in the real program: its stay-awake switch and its data
// export reach the host's files.
//
// The page may only reach the service addresses its security policy names,
// and the local one is a fixed port that parallel test runs would fight
// over; so the page's `fetch` is replaced, inside the page, by a small
// stand-in that answers the few requests these screens send.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { patienceMs, programTests } from "./harness.mjs";

const programs = programTests();

const USER = {
  id: "e2e-user",
  email: "wren@example.com",
  display_name: "Wren",
  is_verified: true,
  created_at: "2026-01-02T03:04:05Z",
};
const EXPORTED = { user: USER, tasks: [{ id: "t1", title: "Ship it" }] };

// Runs in the page: answers the service's requests without a network.
const installServiceStandIn = `
  const [user, exported] = arguments;
  const answers = {
    "POST /auth/login": { access_token: "at", refresh_token: "rt", user },
    "GET /consent": { monitoring_active: false, activity_consent: false, activity_consent_version: 1,
                      current_version: 1, activity_consent_at: "2026-01-02T03:04:05Z", needs_decision: false },
    "GET /tasks": [],
    "GET /goals": [],
    "GET /export": exported,
  };
  window.__serviceRequests = [];
  window.fetch = async (url, init = {}) => {
    const key = (init.method || "GET") + " " + new URL(String(url)).pathname;
    window.__serviceRequests.push(key);
    const body = answers[key];
    return body === undefined
      ? new Response(JSON.stringify({ detail: "Not Found" }), { status: 404 })
      : new Response(JSON.stringify(body), { status: 200 });
  };
  localStorage.setItem("corvane_tour_v2_seen:" + user.id, new Date().toISOString());
`;

// WebDriver's element commands, by XPath.
async function element(run, xpath) {
  const found = await run.session.command("POST", "/element", { using: "xpath", value: xpath });
  return Object.values(found)[0];
}
const click = async (run, xpath) => run.session.command("POST", `/element/${await element(run, xpath)}/click`, {});
const type = async (run, xpath, text) =>
  run.session.command("POST", `/element/${await element(run, xpath)}/value`, { text });
const button = (label) => `//button[normalize-space()="${label}"]`;
const pageText = (run) => run.execute("return document.body.innerText;");

async function signedInOnProfile(run) {
  // Each element command waits for its element to be drawn.
  await run.session.command("POST", "/timeouts", { implicit: patienceMs });
  await run.waitForPage("location.pathname === '/login' && document.querySelector('input[type=email]')", "the sign-in screen");
  await run.execute(installServiceStandIn, [USER, EXPORTED]);
  await type(run, "//input[@type='email']", USER.email);
  await type(run, "//input[@type='password']", "Pa55word!");
  await click(run, button("Sign in"));
  await click(run, "//a[@title='Profile and settings']");
  await run.waitForPage("document.body.innerText.includes('Keep this computer awake for nudges')", "the profile page");
}

test("the profile's stay-awake switch writes stay_awake.json", async () => {
  const run = await programs.start();
  await signedInOnProfile(run);
  const settings = join(run.home, "config", "com.halvernstoke.tallowin", "stay_awake.json");

  const row = "//p[normalize-space()='Keep this computer awake for nudges']/../..";
  await click(run, `${row}${button("Turn off")}`);
  await element(run, `${row}${button("Turn on")}`);
  assert.deepEqual(JSON.parse(readFileSync(settings, "utf8")), { enabled: false });
  assert.deepEqual(await run.invoke("get_stay_awake_enabled"), { ok: true, value: false });

  await click(run, `${row}${button("Turn on")}`);
  await element(run, `${row}${button("Turn off")}`);
  assert.deepEqual(JSON.parse(readFileSync(settings, "utf8")), { enabled: true });
});

test("export lands in Downloads, under a numbered name the second time", async () => {
  const run = await programs.start();
  // The Downloads folder as the desktop names it.
  const downloads = join(run.home, "Downloads");
  mkdirSync(join(run.home, "config"), { recursive: true });
  writeFileSync(join(run.home, "config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  await signedInOnProfile(run);

  const name = `corvane-export-${new Date().toISOString().slice(0, 10)}`;
  await click(run, button("Export my data"));
  await run.waitForPage(`document.body.innerText.includes(${JSON.stringify(`Saved to ${join(downloads, `${name}.json`)}`)})`, "the first export's path");
  await click(run, button("Export my data"));
  await run.waitForPage(`document.body.innerText.includes(${JSON.stringify(`Saved to ${join(downloads, `${name} (1).json`)}`)})`, "the second export's path");

  assert.deepEqual(readdirSync(downloads).sort(), [`${name} (1).json`, `${name}.json`]);
  const contents = readFileSync(join(downloads, `${name}.json`), "utf8");
  assert.equal(contents, JSON.stringify(EXPORTED, null, 2));
  assert.match(await pageText(run), /Saved to .+ \(1\)\.json/);
});
