import { startProgram, waitUntil } from "./harness.mjs";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
const config = mkdtempSync("/tmp/wl-caret-"); mkdirSync(config + "/gtk-3.0"); writeFileSync(config + "/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink-timeout=1\n");
const env = { WAYLAND_DISPLAY: "wl-seat", XDG_RUNTIME_DIR: "/tmp/wl-try/rt2", XDG_CONFIG_HOME: config };
const run = await startProgram({ display: undefined, env });
await run.waitForPage("document.activeElement?.type === 'email'", "email focus");
console.log("focus", await run.execute("return document.hasFocus()"), run.log.match(/display opened.*/)?.[0]);
await run.execute(`window.caretRestarts = 0; window.keyPressedAt = performance.now();
    document.addEventListener("selectionchange", (event) => { if (event.timeStamp > keyPressedAt && !document.getSelection().rangeCount) caretRestarts++; });`);
execFileSync("xdotool", ["key", "shift"], { env: { ...process.env, DISPLAY: ":77" } });
try { await run.waitForPage("window.caretRestarts > 0", "restart", 15000); console.log("restarted"); } catch (e) { console.log(e.message); }
const t = Date.now();
try { console.log((await run.session.command("GET", "/screenshot", undefined, 10000)).length, Date.now() - t); } catch (e) { console.log("shot", e.message); }
try { await run.session.command("POST", "/actions", { actions: [{ type: "pointer", id: "m", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: 100, y: 100 }, { type: "pointerDown", button: 0 }, { type: "pointerMove", x: 200, y: 120 }, { type: "pointerUp", button: 0 }] }] }, 10000); console.log("actions ok"); } catch (e) { console.log("actions", e.message); }
await run.dispose();
