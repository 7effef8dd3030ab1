// Prints every file of dist with its size raw and Brotli-compressed (the
// form in which the host embeds it). Run after `npm run build`.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;
const walk = (folder) =>
  readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });

for (const path of walk(dist).sort()) {
  const content = readFileSync(path);
  const compressed = brotliCompressSync(content, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  console.log(`${String(content.length).padStart(9)} ${String(compressed.length).padStart(9)}  /${relative(dist, path)}`);
}
