// A window's picture as the X server shows it, as PNG: xwd's dump of the window, turned into PNG
// here. The web view paints without compositing, and WebKit's own snapshot of such a view can
// stall the web process; the X server's copy of the window needs nothing from it.
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';
import { env } from './env.js';

const run = promisify(execFile);

// The fields of xwd's header, big-endian 32-bit words, in their order.
const HEADER = [
  'headerSize', 'fileVersion', 'pixmapFormat', 'pixmapDepth', 'width', 'height', 'xOffset',
  'byteOrder', 'bitmapUnit', 'bitmapBitOrder', 'bitmapPad', 'bitsPerPixel', 'bytesPerLine',
  'visualClass', 'redMask', 'greenMask', 'blueMask', 'bitsPerRgb', 'colormapEntries', 'colorCount',
];
const Z_PIXMAP = 2;
const XCOLOR_BYTES = 12;

// The RGB rows of a 32-bit true-colour ZPixmap dump, the only kind a 24-bit Xvfb screen gives.
export function decodeXwd(dump) {
  const header = Object.fromEntries(HEADER.map((name, i) => [name, dump.readUInt32BE(i * 4)]));
  if (header.pixmapFormat !== Z_PIXMAP || header.bitsPerPixel !== 32)
    throw new Error(`xwd dump of format ${header.pixmapFormat} at ${header.bitsPerPixel} bits per pixel`);
  const pixels = header.headerSize + header.colorCount * XCOLOR_BYTES;
  const { width, height, bytesPerLine } = header;
  if (dump.length < pixels + height * bytesPerLine) throw new Error('xwd dump cut short');
  const channel = (mask) => ({ shift: Math.log2(mask & -mask), max: mask / (mask & -mask) });
  const channels = [header.redMask, header.greenMask, header.blueMask].map(channel);
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const out = y * (1 + width * 3); // each row starts with its filter type, 0
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * 4;
      const value = header.byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
      channels.forEach(({ shift, max }, c) => {
        rows[out + 1 + x * 3 + c] = Math.round((((value >>> shift) & max) * 255) / max);
      });
    }
  }
  return { width, height, rows };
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
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

export function encodePng({ width, height, rows }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits per channel, RGB, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export async function captureWindow(window, file, { display = env.display } = {}) {
  const { stdout } = await run('xwd', ['-silent', '-id', String(window)], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  writeFileSync(file, encodePng(decodeXwd(stdout)));
}
