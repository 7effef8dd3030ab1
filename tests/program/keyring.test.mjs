// The refresh token kept sealed across a restart of the real program, with a
// real gnome-keyring-daemon on a private session bus holding the key.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { firstLine, programPath, programTests, terminateUnlessHeld, waitUntil } from "./harness.mjs";

const programs = programTests();
const identifier = "com.halvernstoke.tallowin";

// A private session bus whose service folder is empty, and a keyring daemon
// on it, unlocked by a password on its standard input (which makes it create
// the unlocked "login" collection as the default).
async function startKeyring(folder) {
  for (const name of ["services", "home", "data", "run"]) mkdirSync(join(folder, name), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(folder, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
     "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
     <busconfig><type>session</type><listen>unix:dir=${folder}</listen>
     <servicedir>${join(folder, "services")}</servicedir>
     <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
     <allow own="*"/></policy></busconfig>`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${join(folder, "bus.conf")}`, "--nofork", "--print-address"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await firstLine(bus, bus.stdout, "dbus-daemon");
  const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--foreground", "--components=secrets"], {
    env: {
      PATH: process.env.PATH,
      HOME: join(folder, "home"),
      XDG_DATA_HOME: join(folder, "data"),
      XDG_RUNTIME_DIR: join(folder, "run"),
      DBUS_SESSION_BUS_ADDRESS: address,
    },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("test-password");
  const defaultCollection = () =>
    new Promise((resolveAnswer) => {
      const call = spawn(
        "gdbus",
        [
          "call",
          "--address",
          address,
          "--dest",
          "org.freedesktop.secrets",
          "--object-path",
          "/org/freedesktop/secrets",
          "--method",
          "org.freedesktop.Secret.Service.ReadAlias",
          "default",
        ],
        { stdio: ["ignore", "pipe", "ignore"] },
      );
      let reply = "";
      call.stdout.on("data", (chunk) => (reply += chunk));
      call.once("exit", () => resolveAnswer(reply.includes("/collection/")));
    });
  await waitUntil(defaultCollection, "the keyring's default collection", undefined, 200);
  return {
    address,
    stop() {
      keyring.kill("SIGKILL");
      bus.kill("SIGKILL");
    },
  };
}

test("a token set through IPC is stored sealed and reaches the watcher after a restart", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "keyring-e2e-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const keyring = await startKeyring(join(folder, "keyring"));
  t.after(() => keyring.stop());
  // The program with the fake watcher beside it.
  copyFileSync(programPath, join(folder, "corvane"));
  chmodSync(join(folder, "corvane"), 0o755);
  copyFileSync(join(dirname(programPath), "watcher_supervisor", "watcher"), join(folder, "watcher"));
  chmodSync(join(folder, "watcher"), 0o755);
  const dump = join(folder, "watcher.env");
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, FAKE_WATCHER_SCRIPT: `env:${dump};hang` };
  const token = "keyring-token-Ω";

  const run = await programs.start({ binary: join(folder, "corvane"), env });
  assert.equal((await run.invoke("set_monitoring_enabled", { enabled: true })).ok, true);
  assert.equal((await run.invoke("set_watcher_refresh_token", { token })).ok, true);
  const credentials = readFileSync(join(run.home, "config", identifier, "watcher_creds.json"));
  assert.equal(credentials.includes(Buffer.from(token)), false, "the token is not in the file");
  assert.equal(credentials.includes(Buffer.from("refresh_token")), false, "the file is sealed");
  assert.doesNotMatch(run.log, /credential stored unsealed/);
  assert.equal(await terminateUnlessHeld(run), 0);

  rmSync(dump, { force: true });
  const restarted = run.startAgain([], env);
  await waitUntil(
    () => existsSync(dump) && readFileSync(dump, "utf8").includes("WATCHER_REFRESH_TOKEN="),
    "the restarted program's watcher to write its environment",
  );
  const entries = readFileSync(dump, "utf8").split("\n");
  assert.deepEqual(
    entries.filter((entry) => entry.startsWith("WATCHER_REFRESH_TOKEN=")),
    [`WATCHER_REFRESH_TOKEN=${token}`],
  );
  restarted.catch(() => {});
});
