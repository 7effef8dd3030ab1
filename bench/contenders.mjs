// The windows that the cost-at-rest benchmark compares, each started on its
// own X display with its own home: the program, a bare WebKitGTK window of
// ours on the same embedded files, and Debian's Chromium as an app window on
// the same built pages served over loopback. Each start answers the process
// to measure, and a promise that holds once the page has loaded.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, relative, sep } from "node:path";

import { removeHome } from "../tests/program/harness.mjs";
import { CHROMIUM_FLAGS } from "../web/tests/pages/chromiumFlags.mjs";
import { treeOf } from "./process_tree.mjs";

const mimeTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
};

// The page tests' flags, and one more: the program's pages read their
// notification permission as "denied"; this keeps Chromium's permission
// bubble from standing over its page.
const chromiumFlags = [...CHROMIUM_FLAGS, "--deny-permission-prompts"];

function userHome() {
  const home = mkdtempSync(join(tmpdir(), "corvane-rest-"));
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  return { home, folders };
}

// Serves the built pages as the host serves its embedded files (a path
// without a file of its own gets the page document). `extraHead` is markup
// put before the page's own scripts (the stand-in of the host's transport).
export async function servePages(dist, { extraHead = "", extraFiles = {} } = {}) {
  const files = new Map();
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(dist, path).split(sep).join("/")}`, readFileSync(path));
    }
  };
  walk(dist);
  const page = files.get("/index.html").toString().replace("<head>", `<head>${extraHead}`);
  files.set("/index.html", Buffer.from(page));
  for (const [key, content] of Object.entries(extraFiles)) files.set(key, Buffer.from(content));

  const listeners = new Set();
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://pages").pathname;
    const key = files.has(path) ? path : "/index.html";
    response.writeHead(200, { "Content-Type": mimeTypes[extname(key)] ?? "application/octet-stream" });
    response.end(files.get(key));
    for (const listener of listeners) listener(key);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    // Resolves when the next request for a file whose key matches arrives.
    served(pattern) {
      return new Promise((resolve) => {
        const listener = (key) => {
          if (!pattern.test(key)) return;
          listeners.delete(listener);
          resolve();
        };
        listeners.add(listener);
      });
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Everything the child writes to its standard output, and waits for a line in it.
function watchOutput(child, what) {
  let text = "";
  let ended = false;
  const waiters = new Set();
  const check = () => {
    for (const waiter of waiters) waiter();
  };
  child.stdout.on("data", (chunk) => {
    text += chunk;
    check();
  });
  child.stdout.on("end", () => {
    ended = true;
    check();
  });
  return (marker, timeoutMs = 30_000) =>
    new Promise((resolve, reject) => {
      const from = 0;
      const waiter = () => {
        if (marker.test(text.slice(from))) finish(resolve);
        else if (ended) finish(() => reject(new Error(`${what} ended before ${marker}\n${text.slice(-2000)}`)));
      };
      const timer = setTimeout(
        () => finish(() => reject(new Error(`${what}: no ${marker} within ${timeoutMs} ms\n${text.slice(-2000)}`))),
        timeoutMs,
      );
      const finish = (then) => {
        clearTimeout(timer);
        waiters.delete(waiter);
        then();
      };
      waiters.add(waiter);
      waiter();
    });
}

function started(child, home, loaded, waitForOutput = null) {
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    pid: child.pid,
    loaded,
    waitForOutput,
    async stop() {
      const helpers = treeOf(child.pid).slice(1);
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
      // Helper processes that outlive their parent would keep writing into the home.
      for (const { pid } of helpers) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      await removeHome(home);
    },
  };
}

// The program or the bare window: `marker` is the output line that tells the
// page has made its first host call (its boot has run).
export function startWebKit(binary, display, marker, env = {}) {
  const { home, folders } = userHome();
  const child = spawn(binary, [], {
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", DISPLAY: display, NO_AT_BRIDGE: "1", NO_COLOR: "1", ...folders, ...env },
    stdio: ["ignore", "pipe", "ignore"],
  });
  child.stdout.setEncoding("utf8");
  const waitForOutput = watchOutput(child, binary);
  return started(child, home, waitForOutput(marker), waitForOutput);
}

// Chromium as an app window on `pages`; loaded once it asked for the main script.
export function startChromium(pages, display) {
  const { home, folders } = userHome();
  const loaded = pages.served(/^\/assets\/index-.*\.js$/);
  const child = spawn(
    "/usr/bin/chromium",
    [...chromiumFlags, `--user-data-dir=${join(home, "profile")}`, "--window-size=1200,700", `--app=${pages.url}`],
    {
      env: { PATH: process.env.PATH, LANG: "C.UTF-8", DISPLAY: display, NO_AT_BRIDGE: "1", ...folders },
      stdio: ["ignore", "ignore", "ignore"],
    },
  );
  return started(child, home, loaded);
}

export function distFolder(repository) {
  const dist = join(repository, "web/dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no built pages in ${dist}: run the build first`);
  return dist;
}
