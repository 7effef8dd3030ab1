/*
 * The page's folders import one way: a folder may import only from the
 * folders on the lines below its own, never from its own line or above. This
 * list is where the order is written down; a new folder gets its line here.
 * Tests and their support (`testing/`) may reach any folder: they put the
 * page together.
 */
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";
import { expect, it } from "vitest";

const LAYERS: readonly (readonly string[])[] = [
  ["app"],
  ["profile"],
  ["monitoring"],
  ["tour", "tasks", "update", "chat"],
  ["auth", "nudges"],
  ["voice"],
  ["api"],
  ["host"],
  ["ui", "styles"],
];

// Tests run from web/.
const SOURCES = resolve(process.cwd(), "src");

const isTest = (path: string) => /\.test\.tsx?$/.test(path) || path.startsWith("testing/");

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) ? [relative(SOURCES, path)] : [];
  });
}

/** The folder directly under src/ that holds a path; none for the entry files at the top. */
function folderOf(path: string): string | null {
  const [first, ...rest] = path.split("/");
  return rest.length > 0 ? first! : null;
}

function layerOf(folder: string): number {
  return LAYERS.findIndex((line) => line.includes(folder));
}

/** The paths (relative to src/) that a file imports from within src/ (JSON or CSS included). */
function importsOf(path: string): string[] {
  const { importedFiles } = ts.preProcessFile(readFileSync(join(SOURCES, path), "utf8"), true, true);
  return importedFiles
    .map((imported) => imported.fileName)
    .filter((name) => name.startsWith("."))
    .map((name) => relative(SOURCES, resolve(SOURCES, dirname(path), name)))
    .filter((target) => !target.startsWith(".."));
}

it("every folder under src/ has its line in the order", () => {
  const folders = new Set(
    sourceFiles(SOURCES)
      .map(folderOf)
      .filter((folder) => folder !== null),
  );
  folders.delete("testing");
  expect([...folders].filter((folder) => layerOf(folder) < 0)).toEqual([]);
});

it("no import runs against the order", () => {
  const against = sourceFiles(SOURCES)
    .filter((path) => !isTest(path))
    .flatMap((path) => {
      const from = folderOf(path);
      if (from === null) return [];
      return importsOf(path)
        .map(folderOf)
        .filter((to): to is string => to !== null && to !== from && layerOf(to) <= layerOf(from))
        .map((to) => `${path} imports from ${to}/`);
    });
  expect(against).toEqual([]);
});
