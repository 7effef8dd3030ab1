// Ends with status 0 when Corvane's config.json gives the program a service
// address (a "base_url" that is not empty, in a file the program reads), and
// with status 1 when it gives none. A file that is there but that the program
// ignores is named on standard error, with the reason. The file is only
// parsed, never run. scripts/start-built.sh chooses with it between the
// stand-in service and a configured one.
import { readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

const identifier = "com.halvernstoke.tallowin";
const fields = ["base_url", "api_key"];

// The program takes XDG_CONFIG_HOME and HOME only when they are absolute paths.
function configFolder() {
  const absolute = (name) => (process.env[name]?.startsWith("/") ? process.env[name] : undefined);
  const config = absolute("XDG_CONFIG_HOME");
  if (config) return config;
  return join(absolute("HOME") ?? homedir(), ".config");
}

// The member names of the top-level object, in order and with repeats (which
// JSON.parse would fold into one). `text` is known to be one valid object.
function topLevelKeys(text) {
  const keys = [];
  let depth = 0;
  for (let at = 0; at < text.length; at++) {
    const character = text[at];
    if (character === "{" || character === "[") depth++;
    else if (character === "}" || character === "]") depth--;
    else if (character === '"') {
      let end = at + 1;
      while (text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      const rest = text.slice(end + 1).trimStart();
      if (depth === 1 && rest.startsWith(":")) keys.push(JSON.parse(text.slice(at, end + 1)));
      at = end;
    }
  }
  return keys;
}

// The two fields by the settings files' rules, or a text saying why the file
// is ignored.
function readSettings(bytes) {
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return "it is not UTF-8 text";
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return `it is not one JSON value (${error.message})`;
  }
  let values;
  if (Array.isArray(value)) {
    if (value.length > fields.length) return `its list holds more than ${fields.length} values`;
    values = Object.fromEntries(value.map((element, index) => [fields[index], element]));
  } else if (value !== null && typeof value === "object") {
    const keys = topLevelKeys(text);
    const repeated = fields.find((field) => keys.indexOf(field) !== keys.lastIndexOf(field));
    if (repeated) return `"${repeated}" appears twice`;
    values = value;
  } else {
    return "it is neither a JSON object nor a list";
  }
  const wrong = fields.find((field) => field in values && typeof values[field] !== "string");
  if (wrong) return `"${wrong}" is not a text`;
  return { baseUrl: values.base_url ?? "" };
}

const file = join(configFolder(), identifier, "config.json");
let bytes;
try {
  bytes = readFileSync(file);
} catch (error) {
  if (error.code !== "ENOENT" && error.code !== "ENOTDIR") console.error(`${file} cannot be read (${error.code}); Corvane ignores it.`);
  process.exit(1);
}
const settings = readSettings(bytes);
if (typeof settings === "string") {
  console.error(`${file} is ignored by Corvane: ${settings}.`);
  process.exit(1);
}
process.exit(settings.baseUrl === "" ? 1 : 0);
