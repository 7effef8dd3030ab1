// Ends with status 0 when Corvane's config.json gives the program a service
// address (a "base_url" that is not empty, in a file the program reads), and
// with status 1 when it gives none. A file that is there but that the program
// ignores is named on standard error, with the reason. The file is only
// parsed, never run. scripts/start-built.sh chooses with it between the
// stand-in service and a configured one.
//
// It follows the program's reader (src/settings/settings_file.hpp) rule for
// rule; tests/fixtures/config_json_cases.json holds the cases both are tested
// with.
import { closeSync, constants, fstatSync, openSync, readSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

const identifier = "com.halvernstoke.tallowin";
const fields = ["base_url", "api_key"];
// The most the program reads of a settings file; a larger one it ignores.
const maxFileBytes = 64 * 1024;

// The program takes XDG_CONFIG_HOME and HOME only when they are absolute paths.
function configFolder() {
  const absolute = (name) => (process.env[name]?.startsWith("/") ? process.env[name] : undefined);
  const config = absolute("XDG_CONFIG_HOME");
  if (config) return config;
  return join(absolute("HOME") ?? homedir(), ".config");
}

// The file's bytes; null when there is no file; a text saying why the program
// does not read it. Opened without blocking and read only when it is a
// regular file, as the program does: a FIFO or a device in its place holds
// nothing up.
function readFile(file) {
  let fd;
  try {
    fd = openSync(file, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOCTTY);
  } catch (error) {
    if (error.code === "ENOENT" || error.code === "ENOTDIR") return null;
    return `it cannot be read (${error.code})`;
  }
  try {
    if (!fstatSync(fd).isFile()) return "it is not a regular file";
    // One byte past the limit tells a file that is too large.
    const buffer = Buffer.alloc(maxFileBytes + 1);
    let length = 0;
    while (length < buffer.length) {
      const got = readSync(fd, buffer, length, buffer.length - length, null);
      if (got === 0) break;
      length += got;
    }
    if (length > maxFileBytes) return `it is larger than ${maxFileBytes} bytes`;
    return buffer.subarray(0, length);
  } catch (error) {
    return `it cannot be read (${error.code})`;
  } finally {
    closeSync(fd);
  }
}

// The strings and numbers of the JSON text (member names and values, at any
// depth), each with the depth it stands at and whether it names a member.
// `text` is known to be one valid JSON value.
function* tokens(text) {
  const colon = /[ \t\n\r]*:/y;
  const number = /-?[\d.eE+-]+/y;
  let depth = 0;
  for (let at = 0; at < text.length; at++) {
    const character = text[at];
    if (character === "{" || character === "[") depth++;
    else if (character === "}" || character === "]") depth--;
    else if (character === '"') {
      let end = at + 1;
      while (text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
      colon.lastIndex = end + 1;
      yield { value: JSON.parse(text.slice(at, end + 1)), depth, name: colon.test(text) };
      at = end;
    } else if (character === "-" || (character >= "0" && character <= "9")) {
      number.lastIndex = at;
      const literal = number.exec(text)[0];
      yield { value: Number(literal), depth, name: false };
      at += literal.length - 1;
    }
  }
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
  // JSON.parse keeps an escaped half of a surrogate pair and takes a number
  // past a double's range as Infinity; the program's reader refuses the whole
  // file for either, wherever it stands.
  const all = [...tokens(text)];
  if (all.some(({ value }) => typeof value === "string" && !value.isWellFormed())) {
    return "it holds an escaped lone surrogate";
  }
  if (all.some(({ value }) => typeof value === "number" && !Number.isFinite(value))) {
    return "it holds a number too large for the program's reader";
  }
  let values;
  if (Array.isArray(value)) {
    if (value.length > fields.length) return `its list holds more than ${fields.length} values`;
    values = Object.fromEntries(value.map((element, index) => [fields[index], element]));
  } else if (value !== null && typeof value === "object") {
    // JSON.parse folds a repeated member into one: count the names themselves.
    const keys = all.filter((token) => token.depth === 1 && token.name).map((token) => token.value);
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
const bytes = readFile(file);
if (bytes === null) process.exit(1);
const settings = typeof bytes === "string" ? bytes : readSettings(bytes);
if (typeof settings === "string") {
  console.error(`${file} is ignored by Corvane: ${settings}.`);
  process.exit(1);
}
process.exit(settings.baseUrl === "" ? 1 : 0);
