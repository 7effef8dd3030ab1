#!/usr/bin/env node
// Renders the application icons from the page icon's design (an SVG) with
// ImageMagick's `convert`, and packs the .ico and .icns containers. Run by hand
// when the design changes; its output under icons/ is committed.
//
//   node tools/make-icons.mjs web/public/favicon.svg icons
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [svg, out] = process.argv.slice(2);
if (!svg || !out) {
  console.error("usage: node tools/make-icons.mjs DESIGN.svg OUTPUT_FOLDER");
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), "icons-"));
const png = (size) => {
  const file = join(work, `${size}.png`);
  execFileSync("convert", ["-background", "none", "-density", "600", svg, "-resize", `${size}x${size}`, `PNG32:${file}`]);
  return readFileSync(file);
};

// .ico with PNG-encoded images, in the order given (the first is the default window icon).
function ico(sizes) {
  const images = sizes.map((size) => ({ size, data: png(size) }));
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, data }, i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, entry);
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt16LE(1, entry + 4); // colour planes
    header.writeUInt16LE(32, entry + 6); // bits per pixel
    header.writeUInt32LE(data.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.data)]);
}

// .icns with PNG-encoded images under their size's type code.
function icns(entries) {
  const chunks = entries.map(([type, size]) => {
    const data = png(size);
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + chunks.reduce((sum, chunk) => sum + chunk.length, 0), 4);
  return Buffer.concat([head, ...chunks]);
}

writeFileSync(join(out, "32x32.png"), png(32));
writeFileSync(join(out, "128x128.png"), png(128));
writeFileSync(join(out, "128x128@2x.png"), png(256));
writeFileSync(join(out, "icon.ico"), ico([32, 16, 24, 48, 64, 256]));
writeFileSync(join(out, "icon.icns"), icns([["icp4", 16], ["icp5", 32], ["icp6", 64], ["ic07", 128], ["ic08", 256], ["ic09", 512]]));
rmSync(work, { recursive: true, force: true });
console.log(`icons written to ${out}`);
