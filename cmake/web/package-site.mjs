// Packs the browser build for serving as a game's site: the page's scripts, program and data
// under content-hashed names (cached for a year: a new build is new names), each beside its
// brotli and gzip forms for a web server to send as they are, the start page that names them
// (cached for no time: it is what a new build changes), a web app manifest with its icons,
// and a service worker that keeps the hashed files, so that a second visit starts from the
// cache and the game starts without the network once it has been played.
// Usage: node cmake/web/package-site.mjs BUILT_SITE OUT_DIR
// BUILT_SITE is emscripten's output (index.html, index.js, index.wasm, index.data); OUT_DIR is
// made afresh, but a deployment.json already in it stays (scripts/run --web writes it).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { iconPng } from './icon.mjs';

const [from, to] = process.argv.slice(2);
if (!from || !to) {
  console.error('usage: node package-site.mjs BUILT_SITE OUT_DIR');
  process.exit(2);
}

const hash = (data) => crypto.createHash('sha256').update(data).digest('hex').slice(0, 16);
// name.ext -> name.HASH.ext
const hashedName = (name, data) => {
  const ext = path.extname(name);
  return `${path.basename(name, ext)}.${hash(data)}${ext}`;
};

function emptyOut() {
  const keep = path.join(to, 'deployment.json');
  const deployment = fs.existsSync(keep) ? fs.readFileSync(keep) : null;
  fs.rmSync(to, { recursive: true, force: true });
  fs.mkdirSync(to, { recursive: true });
  if (deployment) fs.writeFileSync(keep, deployment);
}

// Writes a file with its .br and .gz forms, which the web server sends to browsers that take
// them (files that do not shrink are sent as they are).
function write(name, data, { compress = true } = {}) {
  fs.writeFileSync(path.join(to, name), data);
  if (!compress) return;
  const br = zlib.brotliCompressSync(data, {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
              [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length } });
  const gz = zlib.gzipSync(data, { level: 9 });
  if (br.length < data.length) fs.writeFileSync(path.join(to, name + '.br'), br);
  if (gz.length < data.length) fs.writeFileSync(path.join(to, name + '.gz'), gz);
}

function main() {
  emptyOut();
  const assets = {};  // emscripten's name -> the hashed name
  for (const name of ['index.wasm', 'index.data', 'index.js']) {
    const data = fs.readFileSync(path.join(from, name));
    assets[name] = hashedName(name, data);
    write(assets[name], data);
  }
  const icons = [192, 512].map((size) => {
    const png = iconPng(size);
    const name = hashedName(`icon-${size}.png`, png);
    assets[`icon-${size}.png`] = name;
    write(name, png, { compress: false });
    return { src: name, sizes: `${size}x${size}`, type: 'image/png', purpose: 'any maskable' };
  });
  const manifest = Buffer.from(JSON.stringify({
    name: 'snowbound', short_name: 'snowbound',
    description: 'A co-operative survival game in a snowed-in valley',
    start_url: './', scope: './', display: 'fullscreen', orientation: 'landscape',
    background_color: '#000000', theme_color: '#101826', icons }, null, 2) + '\n');
  assets['manifest.webmanifest'] = hashedName('manifest.webmanifest', manifest);
  write(assets['manifest.webmanifest'], manifest);

  const version = hash(Object.values(assets).join('\n'));
  const kept = Object.values(assets);
  const worker = fs.readFileSync(new URL('./service-worker.js', import.meta.url), 'utf8')
                     .replace('@VERSION@', version)
                     .replace('@ASSETS@', JSON.stringify(kept));
  write('sw.js', Buffer.from(worker));

  // The start page names this build's files; the shell's locateFile reads the table.
  let page = fs.readFileSync(path.join(from, 'index.html'), 'utf8');
  const table = `<script>var sbAssets = ${JSON.stringify(assets)};</script>`;
  const script = /<script[^>]*src="index\.js"[^>]*><\/script>/;
  if (!script.test(page)) throw new Error('the built page loads no index.js');
  page = page.replace(script, `${table}\n<script async src="${assets['index.js']}"></script>`)
             .replace('href="manifest.webmanifest"', `href="${assets['manifest.webmanifest']}"`)
             .replace('href="icon-192.png"', `href="${assets['icon-192.png']}"`);
  for (const linked of ['manifest.webmanifest', 'icon-192.png'])
    if (!page.includes(assets[linked])) throw new Error(`the shell links no ${linked}`);
  write('index.html', Buffer.from(page));
  const sizes = fs.readdirSync(to).map((f) => [f, fs.statSync(path.join(to, f)).size]);
  const sum = (re) => sizes.filter(([f]) => re.test(f)).reduce((a, [, s]) => a + s, 0);
  console.log(`site: ${to}: ${(sum(/^(?!.*\.(br|gz)$)/) / 1e6).toFixed(2)} MB, ` +
              `${(sum(/\.br$/) / 1e6).toFixed(2)} MB as brotli, ${(sum(/\.gz$/) / 1e6).toFixed(2)} ` +
              'MB as gzip');
}

main();
