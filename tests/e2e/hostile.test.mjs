// Hostile pages against the real program: messages built to crash or stall the
// host, navigations away from the app, and permission requests.
import assert from "node:assert/strict";
import { test } from "node:test";

import { programTests } from "./harness.mjs";

const programs = programTests();
let run;

// Posts raw message texts straight to the host's message handler, as a page
// that skips the bootstrap would, and answers the host's reply texts.
function postRaw(messages) {
  return run.session.command("POST", "/execute/async", {
    script: `const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.__platform_ipc__;
      Promise.all(arguments[0].map((build) => handler.postMessage(new Function(build)()).then(
        (text) => JSON.parse(text), (error) => ({ thrown: String(error) }))))
        .then(done, (error) => done({ failed: String(error) }));`,
    args: [messages],
  });
}

test("deeply nested or malformed messages are refused and the host lives on", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const nested = (levels) =>
    `return '{"cmd":"get_api_config","args":{"x":' + '['.repeat(${levels}) + ']'.repeat(${levels}) + '}}';`;
  const replies = await postRaw([
    nested(10),
    nested(100_000),
    nested(1_000_000),
    `return JSON.stringify({ cmd: "get_api_config", args: { token: "a\\ud800b" } });`,
  ]);
  assert.equal(replies[0].ok, true, JSON.stringify(replies[0]));
  for (const reply of replies.slice(1, 3)) {
    assert.deepEqual(reply, { ok: false, error: "IPC message refused: nested deeper than 128 levels" });
  }
  assert.deepEqual(replies[3], {
    ok: false,
    error: "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode",
  });
  assert.deepEqual(await run.invoke("stay_awake_supported"), { ok: true, value: true });
  assert.equal(run.running, true);
});
