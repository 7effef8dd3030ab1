// Draws the page icon (the design of public/favicon.svg: a 512-unit accent
// square with corner radius 112 bearing a white "C") as 16, 32 and 48 pixel
// RGBA PNG images and packs them into public/favicon.ico. Run it after a change
// of the design: `node scripts/make-favicon.mjs`. Needs nothing but Node.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const ACCENT = [0x3b, 0x82, 0xf6];
const WHITE = [0xff, 0xff, 0xff];
const SIZES = [16, 32, 48];
const SAMPLES = 8; // per axis, for smooth edges

function insideRoundedSquare(x, y) {
  const radius = 112;
  const cx = Math.min(Math.max(x, radius), 512 - radius);
  const cy = Math.min(Math.max(y, radius), 512 - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

// The glyph: a ring between radii 104 and 168 around the centre, open on the
// right by 42 degrees either side of the horizontal.
function insideGlyph(x, y) {
  const dx = x - 256;
  const dy = y - 256;
  const distance = Math.hypot(dx, dy);
  if (distance < 104 || distance > 168) return false;
  return Math.abs(Math.atan2(dy, dx)) >= (42 * Math.PI) / 180;
}

function render(size) {
  const pixels = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let square = 0;
      let glyph = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = ((px + (sx + 0.5) / SAMPLES) * 512) / size;
          const y = ((py + (sy + 0.5) / SAMPLES) * 512) / size;
          if (insideRoundedSquare(x, y)) {
            square++;
            if (insideGlyph(x, y)) glyph++;
          }
        }
      }
      const total = SAMPLES * SAMPLES;
      const glyphShare = square ? glyph / square : 0;
      const offset = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        pixels[offset + c] = Math.round(ACCENT[c] * (1 - glyphShare) + WHITE[c] * glyphShare);
      }
      pixels[offset + 3] = Math.round((255 * square) / total);
    }
  }
  return pixels;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}
function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const images = SIZES.map((size) => png(size, render(size)));
const directory = Buffer.alloc(6 + 16 * images.length);
directory.writeUInt16LE(0, 0);
directory.writeUInt16LE(1, 2); // icon
directory.writeUInt16LE(images.length, 4);
let offset = directory.length;
images.forEach((image, index) => {
  const entry = 6 + 16 * index;
  directory[entry] = SIZES[index];
  directory[entry + 1] = SIZES[index];
  directory.writeUInt16LE(1, entry + 4); // colour planes
  directory.writeUInt16LE(32, entry + 6); // bits per pixel
  directory.writeUInt32LE(image.length, entry + 8);
  directory.writeUInt32LE(offset, entry + 12);
  offset += image.length;
});
const target = new URL("../public/favicon.ico", import.meta.url);
writeFileSync(target, Buffer.concat([directory, ...images]));
console.log(`wrote ${target.pathname}`);
