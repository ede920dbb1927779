// The game's icon for the home screen, drawn here as a PNG (no image files in the tree): a
// snowed peak under a night sky with a moon, filling the square, so that a round or rounded
// mask of the launcher cuts only sky.
import zlib from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The colour at (x, y), both 0 to 1 from the top left.
function colour(x, y) {
  const sky = [16 + 30 * y, 24 + 40 * y, 38 + 60 * y];
  const moon = Math.hypot(x - 0.72, y - 0.26) < 0.1;
  const peak = y > 0.42 + Math.abs(x - 0.42) * 0.9;
  const snowLine = y < 0.62 + Math.sin(x * 19) * 0.02;
  const far = y > 0.58 + Math.abs(x - 0.85) * 0.6;
  if (peak) return snowLine ? [236, 242, 250] : [70, 88, 110];
  if (far) return [46, 60, 82];
  if (moon) return [240, 236, 214];
  return sky;
}

export function iconPng(size) {
  const rows = [];
  for (let j = 0; j < size; ++j) {
    const row = Buffer.alloc(1 + size * 3);  // filter byte 0, then RGB
    for (let i = 0; i < size; ++i) {
      const c = colour((i + 0.5) / size, (j + 0.5) / size);
      for (let k = 0; k < 3; ++k) row[1 + i * 3 + k] = Math.round(c[k]);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
                        chunk('IEND', Buffer.alloc(0))]);
}
