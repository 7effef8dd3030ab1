// The benches' main-screen helpers: a bench that fails ends the stand-in
// service it started. Run with `node --test bench/` (root: the service gets a
// network namespace of its own, as in the benches).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// How long the script's output may stay open: it closes within a second or
// two on a quiet machine, once the script and its service have ended, and
// never while a service it started lives on; the bound only ends the wait for
// the latter, so it lies far above what a loaded machine takes.
const outputClosesWithinMs = 120_000;

// Runs a module script in a network namespace of its own; answers its error
// output and exit code once every process holding its output has ended.
function runIsolated(script, timeoutMs) {
  const child = spawn(
    "unshare",
    ["--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', process.execPath, "--input-type=module", "-e", script],
    // A process group of its own, so that whatever it leaves running can be ended.
    { stdio: ["ignore", "pipe", "pipe"], detached: true },
  );
  let errors = "";
  child.stderr.on("data", (chunk) => (errors += chunk));
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      process.kill(-child.pid, "SIGKILL");
      fail(new Error(`its output was still open after ${timeoutMs} ms:\n${errors}`));
    }, timeoutMs);
    // "close" comes once the process has exited and its pipes have closed,
    // that is once no process the script started holds them either.
    child.once("close", (code) => {
      clearTimeout(timer);
      done({ code, errors });
    });
  });
}

test("a bench that fails after starting the stand-in service ends the service with it", async () => {
  const helpers = new URL("./main_screen.mjs", import.meta.url).href;
  const script = `
    import { startStandIn } from ${JSON.stringify(helpers)};
    await startStandIn(${JSON.stringify(repository)});
    throw new Error("the bench failed");`;
  const { code, errors } = await runIsolated(script, outputClosesWithinMs);
  assert.notEqual(code, 0);
  assert.match(errors, /the bench failed/);
});
