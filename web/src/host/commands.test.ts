import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { installFakeHost } from "../testing/fakeHost";
import { HOST_COMMANDS, invokeCommand } from "./commands";

// The host's command table: each row `Command{"name", task, body}`, whose body
// decodes its arguments with string_arg / bool_arg (r, "key") in order.
function hostCommandTable(): Map<string, string[]> {
  // Tests run from web/.
  const source = readFileSync(resolve(process.cwd(), "../src/commands.cpp"), "utf8");
  const table = new Map<string, string[]>();
  for (const row of source.split(/\bCommand\{/).slice(1)) {
    const name = /^"([^"]+)"/.exec(row)?.[1];
    if (!name) continue;
    table.set(
      name,
      [...row.matchAll(/\b\w+_arg\(\s*r\s*,\s*"([^"]+)"\s*\)/g)].map((match) => match[1] ?? ""),
    );
  }
  return table;
}

describe("the host command map", () => {
  it("names every command of the host's table, and only those, with the same argument keys", () => {
    const host = hostCommandTable();
    expect(host.size).toBe(15);
    const page = new Map(Object.entries(HOST_COMMANDS).map(([name, entry]) => [name, [...entry.argKeys]]));
    expect(page).toEqual(host);
  });

  it("sends the name and the arguments as given", async () => {
    const host = installFakeHost({ save_export: () => "/home/u/Downloads/a.json" });
    await expect(invokeCommand("save_export", { fileName: "a.json", contents: "{}" })).resolves.toBe("/home/u/Downloads/a.json");
    expect(host.sent("save_export")).toEqual([{ fileName: "a.json", contents: "{}" }]);
  });

  it("checks names and argument keys when compiled", () => {
    // Never called: the compiler is the test.
    const unused = () => {
      // @ts-expect-error a command the host does not have
      void invokeCommand("get_api_configuration");
      // @ts-expect-error an argument key the command does not take
      void invokeCommand("set_monitoring_enabled", { enable: true });
      // @ts-expect-error the arguments are missing
      void invokeCommand("set_watcher_refresh_token");
      // @ts-expect-error a command without arguments takes none
      void invokeCommand("get_watcher_running", { now: true });
    };
    expect(unused).toBeTypeOf("function");
  });
});
