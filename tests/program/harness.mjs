// The end-to-end harness: the real program under Xvfb (or under weston, for
// Wayland: see startWaylandDisplay and waylandTests), driven through W3C
// WebDriver by Debian's WebKitWebDriver, each run with its own home and XDG
// folders. The harness starts the program itself (so it owns its output and exit
// code) in automation mode, and attaches the driver to it.
//
//   const programs = programTests();   // at the top of a test file
//   const run = await programs.start();
//   const answer = await run.invoke("get_api_config");
//   await run.closeWindow();
//   const code = await run.exited;
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const programPath = process.env.CORVANE_BINARY ?? join(repository, "build/src/corvane");

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// What listens on TCP `port` here, as "name (process N)" when ss can tell;
// nothing when the port is free.
export function portHolder(port) {
  const listening = execFileSync("ss", ["-Hltnp", `sport = :${port}`], { encoding: "utf8" }).trim();
  if (!listening) return undefined;
  const user = /"([^"]*)",pid=(\d+)/.exec(listening);
  return user ? `${user[1]} (process ${user[2]})` : "another program";
}

// Fails, naming the holder, when `port` is taken: a test that needs a fixed
// port (the stand-in service's 8000, the one local backend the page's policy
// admits) cannot run beside the program that holds it. run.sh gives the suite
// a network namespace of its own where the machine allows one, and then no
// program outside the suite can hold it.
export function requireFreePort(port) {
  const holder = portHolder(port);
  if (!holder) return;
  throw new Error(
    `port ${port} is held by ${holder}, and these tests need it: stop that program, or run the suite ` +
      "through tests/program/run.sh as root or where unprivileged user namespaces are allowed, " +
      "which gives it a network namespace of its own",
  );
}

// How long to wait for something that should happen (a page state, a log
// line, a file, a driver's answer): on a quiet machine each takes well under
// a second to a few, and a loaded machine (shared CI, two cores) stretches
// that many times over. A wait ends as soon as its state is there, so the
// bound costs nothing while the program works; it only ends a test that
// would otherwise wait for ever.
export const patienceMs = 60_000;

// How long an ending program may take before it counts as held. The exits
// the tests watch under a silent bus end a second or so after SIGTERM (the
// program gives such a bus 1 s, then counts its answer as "no") or never (a
// connection without a limit of its own waits for the bus for ever): the
// bound tells the two apart, so it is the shared patience, which no loaded
// machine comes near. A call left to GDBus's own 25 s time-out also ends
// within it and is not told from a slow exit here: no bound can tell 25 s
// from a loaded machine's exit without racing it.
export const heldExitMs = patienceMs;

// Waits until `condition` (which may answer a promise) answers a true value;
// answers that value.
export async function waitUntil(condition, what, timeoutMs = patienceMs, intervalMs = 25) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await Promise.resolve()
      .then(condition)
      .catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// The first line a starting daemon writes to `stream` (its address, its
// display number), trimmed: it writes it once it serves. A daemon that ends
// before that fails the start.
export function firstLine(daemon, stream, name) {
  let text = "";
  return new Promise((resolveLine, reject) => {
    daemon.once("exit", (code) => reject(new Error(`${name} ended with code ${code}`)));
    stream.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveLine(text.trim());
    });
  });
}

// An X server of its own; Xvfb picks a free display number and reports it on fd 3.
export async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await firstLine(xvfb, xvfb.stdio[3], "Xvfb");
  return {
    display: `:${number}`,
    pid: xvfb.pid,
    stop() {
      xvfb.kill("SIGTERM");
    },
  };
}

// A Wayland compositor of its own: Debian's weston, headless, drawing with its
// pixman renderer, with a runtime folder and socket of its own. A program
// given `environment` (WAYLAND_DISPLAY set, DISPLAY left out) has no X server
// to fall back to, and with GDK_BACKEND unset GTK picks Wayland by itself, as
// on a desktop's Wayland session. The compositor has no input seat: nothing
// there gets the keyboard focus, and input reaches a page through WebDriver
// alone. Screen saving is off (idle time 0): the walk's windows stay shown.
//
// With `seat`, weston runs instead as a window on an X server of its own
// (Xvfb), whose keyboard and pointer it takes as its seat: its windows then
// get the keyboard focus, and xdotool on `inputDisplay` types and moves the
// pointer into them. The program still sees Wayland alone.
//
// `--debug` lets weston's screenshot client take the screen.
export async function startWaylandDisplay({ seat = false } = {}) {
  const runtime = mkdtempSync(join(tmpdir(), "corvane-wayland-"));
  const socket = "wayland-corvane";
  const input = seat ? await startDisplay() : undefined;
  const weston = spawn(
    "weston",
    [
      `--backend=${seat ? "x11" : "headless"}-backend.so`,
      "--use-pixman",
      `--socket=${socket}`,
      "--width=1280",
      "--height=1024",
      "--idle-time=0",
      "--no-config",
      "--debug",
    ],
    {
      env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, ...(input && { DISPLAY: input.display }) },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let log = "";
  weston.stdout.on("data", (chunk) => (log += chunk));
  weston.stderr.on("data", (chunk) => (log += chunk));
  let ended = false;
  const exited = new Promise((resolveExit) => weston.once("exit", (code, signal) => resolveExit(code ?? signal)));
  exited.then(() => (ended = true));
  const stop = async () => {
    if (!ended) weston.kill("SIGTERM");
    await exited;
    input?.stop();
    rmSync(runtime, { recursive: true, force: true });
  };
  try {
    // The socket is there once the compositor takes clients.
    await waitUntil(() => ended || existsSync(join(runtime, socket)), "weston's socket");
    if (ended) throw new Error("weston ended at start");
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n--- weston's output ---\n${log}`);
  }
  return {
    runtime,
    socket,
    pid: weston.pid,
    inputDisplay: input?.display,
    // What a program on this display gets in its environment (see userEnvironment).
    environment: { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime },
    get log() {
      return log;
    },
    stop,
  };
}

// A message bus of its own (Debian's dbus-daemon) on a socket in a fresh
// folder, to stand in for the system bus. `stall()` stops the daemon (SIGSTOP):
// the socket still takes connections, but nothing answers on them any more.
export async function startBus() {
  const folder = mkdtempSync(join(tmpdir(), "corvane-bus-"));
  const daemon = spawn(
    "dbus-daemon",
    ["--session", "--nofork", "--nopidfile", "--print-address=1", `--address=unix:path=${join(folder, "bus")}`],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const address = await firstLine(daemon, daemon.stdout, "dbus-daemon");
  const ended = new Promise((resolveEnd) => daemon.once("exit", resolveEnd));
  return {
    address,
    stall() {
      daemon.kill("SIGSTOP");
    },
    async stop() {
      daemon.kill("SIGKILL");
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

class WebDriverError extends Error {}

// A plain W3C WebDriver client over fetch.
class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body, timeoutMs = patienceMs) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const reply = await response.json();
    if (!response.ok) throw new WebDriverError(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
    return reply.value;
  }
}

// The home and XDG folders of a test user whose home is `home`.
function userFolders(home) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
  };
}

// The environment of the program for that user on `display`: nothing of the
// test runner's own apart from PATH.
function userEnvironment(display, home) {
  return {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    NO_COLOR: "1",
    CORVANE_LOG: "debug",
    // The program's own requests (its update check at start) go through a proxy
    // on a loopback port where nothing listens, so no test reaches beyond this
    // machine; loopback servers of the tests are reached directly.
    http_proxy: "http://127.0.0.1:1",
    https_proxy: "http://127.0.0.1:1",
    no_proxy: "127.0.0.1,localhost",
    ...userFolders(home),
  };
}

/**
 * Removes a window's home folder. The web view's helper processes outlive the
 * program for a moment and may still be writing their caches: try again, and
 * leave a stubborn folder to /tmp.
 */
export async function removeHome(home) {
  for (let attempt = 0; attempt < 20; attempt++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// `detached` starts it as the leader of a process group of its own.
export async function startProgram({ display, env = {}, binary = programPath, args = [], detached = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), "corvane-e2e-"));
  for (const folder of Object.values(userFolders(home))) mkdirSync(folder, { recursive: true, mode: 0o700 });
  mkdirSync(join(home, "Downloads"));

  const inspectorPort = await freePort();
  const programEnv = {
    ...userEnvironment(display, home),
    // Automation mode needs both: the tests ask for it deliberately.
    CORVANE_AUTOMATION: "1",
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    ...env,
  };
  const program = spawn(binary, args, { env: programEnv, stdio: ["ignore", "pipe", "pipe"], detached });
  let log = "";
  program.stdout.on("data", (chunk) => (log += chunk));
  program.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolveExit) => program.once("exit", (code, signal) => resolveExit(code ?? signal)));
  let running = true;
  exited.then(() => (running = false));

  const driverPort = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`], {
    env: { ...process.env, DISPLAY: display },
    stdio: "ignore",
  });
  const base = `http://127.0.0.1:${driverPort}`;
  const laterStarts = new Set();

  const run = {
    display,
    home,
    program,
    exited,
    get log() {
      return log;
    },
    get running() {
      return running;
    },
    session: null,

    async waitForLog(pattern, timeoutMs = patienceMs) {
      return waitUntil(() => log.match(pattern), `log line ${pattern}`, timeoutMs);
    },
    // Runs `body` (a function body) in the page with `args`; returns its value.
    execute(body, args = []) {
      return run.session.command("POST", "/execute/sync", { script: body, args });
    },
    // Calls a host command from the page; resolves with {ok, value} or {ok: false, error}.
    invoke(command, args) {
      return run.session.command("POST", "/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          window.__CORVANE_IPC__.invoke(arguments[0], arguments[1]).then(
            (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
        args: [command, args ?? {}],
      });
    },
    async screenshot() {
      return Buffer.from(await run.session.command("GET", "/screenshot"), "base64");
    },
    navigate(url) {
      return run.session.command("POST", "/url", { url });
    },
    refresh() {
      return run.session.command("POST", "/refresh", {});
    },
    // Waits until the page's script says the condition holds.
    waitForPage(condition, what, timeoutMs = patienceMs) {
      return waitUntil(() => run.execute(`return Boolean(${condition});`), what, timeoutMs);
    },
    // Starts the program again for the same user (same home and XDG folders)
    // and resolves with its exit code and output once it has ended. `env`
    // changes its environment; a variable given as undefined is left out.
    // `secondBinary` runs another program as that user.
    startAgain(args, env = {}, secondBinary = binary) {
      const secondEnv = { ...userEnvironment(display, home), ...env };
      for (const [name, value] of Object.entries(secondEnv)) if (value === undefined) delete secondEnv[name];
      const second = spawn(secondBinary, args, {
        env: secondEnv,
        stdio: ["ignore", "pipe", "pipe"],
      });
      // A later start that has not ended after `patienceMs` (it could not
      // hand over and runs beside the first) is ended, and its code says so.
      laterStarts.add(second);
      let output = "";
      second.stdout.on("data", (chunk) => (output += chunk));
      second.stderr.on("data", (chunk) => (output += chunk));
      let runningOn = false;
      const timer = setTimeout(() => {
        runningOn = true;
        second.kill("SIGKILL");
      }, patienceMs);
      return new Promise((resolveEnd) =>
        second.once("exit", (code, signal) => {
          clearTimeout(timer);
          laterStarts.delete(second);
          resolveEnd({ code: runningOn ? `still running after ${patienceMs} ms` : (code ?? signal), output });
        }),
      );
    },
    async closeWindow() {
      await run.session.command("DELETE", "/window").catch(() => {});
    },
    async dispose() {
      driver.kill("SIGKILL");
      // A later start still running (a test that failed before it ended) goes with the run.
      for (const later of laterStarts) later.kill("SIGKILL");
      if (running) {
        program.kill("SIGTERM");
        const timer = setTimeout(() => program.kill("SIGKILL"), 3000);
        await exited;
        clearTimeout(timer);
      }
      await removeHome(home);
    },
  };

  try {
    await waitUntil(
      () =>
        fetch(`${base}/status`).then(
          (r) => r.ok,
          () => false,
        ),
      "WebKitWebDriver to listen",
    );
    const response = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { targetAddress: `127.0.0.1:${inspectorPort}` },
            // A page script that waits for the host gets as long as any other wait.
            timeouts: { script: patienceMs },
          },
        },
      }),
      signal: AbortSignal.timeout(patienceMs),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`new session: ${reply.value?.message}`);
    run.session = new Session(base, reply.value.sessionId);
    await run.waitForPage("document.readyState === 'complete' && window.__CORVANE_IPC__", "the page to load");
  } catch (error) {
    await run.dispose();
    throw new Error(`${error.message}\n--- program output ---\n${log}`);
  }
  return run;
}

// Asks the program to end (SIGTERM) and answers its exit code, or a text when
// it is still running after `heldExitMs`: then something holds its exit.
export async function terminateUnlessHeld(run) {
  run.program.kill("SIGTERM");
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(resolve, heldExitMs, `still running after ${heldExitMs} ms: the exit is held`)));
  const outcome = await Promise.race([run.exited, limit]);
  clearTimeout(timer);
  return outcome;
}

// The lines of the log that match `pattern`, in order.
export function logLines(log, pattern) {
  return log.split("\n").filter((line) => pattern.test(line));
}

// The hooks every program test file needs: one display for the whole file, and
// each program a test started disposed after that test.
export function programTests() {
  let screen;
  const started = [];
  before(async () => {
    screen = await startDisplay();
  });
  after(() => screen?.stop());
  afterEach(async () => {
    for (const run of started.splice(0)) await run.dispose();
  });
  return {
    // Starts the program on the file's display (see startProgram for the options).
    async start(options = {}) {
      const run = await startProgram({ display: screen.display, ...options });
      started.push(run);
      return run;
    },
  };
}

// The hooks of a program test file on Wayland: one compositor for the whole
// file, and each program a test started disposed after that test. Programs
// (and their later starts) share the compositor's runtime folder, as on a
// desktop session, where the single-instance socket also lives. X11 is out
// of reach: DISPLAY is left out of every environment.
// `seat`: see startWaylandDisplay.
export function waylandTests({ seat = false } = {}) {
  let compositor;
  const started = [];
  before(async () => {
    compositor = await startWaylandDisplay({ seat });
  });
  after(() => compositor?.stop());
  afterEach(async () => {
    for (const run of started.splice(0)) await run.dispose();
  });
  return {
    get compositor() {
      return compositor;
    },
    // Starts the program on the compositor (see startProgram for the options).
    async start(options = {}) {
      const run = await startProgram({
        ...options,
        display: undefined,
        env: { ...compositor.environment, ...options.env },
      });
      started.push(run);
      const startAgain = run.startAgain;
      run.startAgain = (args, env = {}, secondBinary) => startAgain(args, { ...compositor.environment, ...env }, secondBinary);
      return run;
    },
  };
}

// The living (not zombie) processes, with their process groups and command lines.
export function livingProcesses() {
  const living = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const [state, , group] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (state === "Z") continue;
      const command = readFileSync(`/proc/${name}/cmdline`, "utf8").replaceAll("\0", " ");
      living.push({ pid: Number(name), group: Number(group), command });
    } catch {
      // The process ended while it was being read.
    }
  }
  return living;
}

// The living processes of a process group.
export const groupMembers = (group) => livingProcesses().filter((member) => member.group === group);

// The stand-in service (web/tests/service) on port 8000, the one local backend
// the page's security policy admits, with its try-out account: resolves with
// the account's e-mail address and password and a `stop`. Run in a network
// namespace of its own, where nothing else holds the port; a taken port fails
// with its holder named.
export const standInUrl = "http://localhost:8000";

export async function startStandIn() {
  requireFreePort(8000);
  const child = spawn("node", ["--import", "tsx", "tests/service/main.ts", "--try-out"], {
    cwd: join(repository, "web"),
    env: { PATH: process.env.PATH, PORT: "8000" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  let code = null;
  const exited = new Promise((resolveExit) => child.once("exit", (status, signal) => resolveExit((code = status ?? signal))));
  const account = await waitUntil(() => code !== null || output.match(/try-out account: (\S+), password (\S+)/), "the stand-in service");
  // Its exit status when the port is taken.
  if (code === 3) requireFreePort(8000);
  if (code !== null) throw new Error(`the stand-in service ended with ${code}:\n${output}`);
  return {
    email: account[1],
    password: account[2],
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}
