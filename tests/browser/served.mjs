// The site as a web server sends it (scripts/serve-site) to a phone-sized headless Chromium:
// the first visit gets the game's files compressed, under hashed names cached for a year, and
// the start page revalidated; the page can be added to the home screen (its manifest, icons
// and service worker pass Chromium's own check) and opens full screen in landscape; a second
// visit starts the game again with none of the game's files sent over the network, and a third
// with the web server gone starts it too (the service worker has the site). Prints the bytes
// each visit sent and the time to the menu's first frame.
// Usage: node tests/browser/served.mjs
import { log, runTest, sleep, startChromium,
         startRoomServer, startWebServer, tempDir } from './lib.mjs';

const width = 844, height = 390;
const hashed = /\.[0-9a-f]{16}\.[a-z]+$/;
const kB = (n) => `${(n / 1000).toFixed(1)} kB`;

async function expectHeaders(port) {
  const page = await fetch(`http://127.0.0.1:${port}/`, { headers: { 'Accept-Encoding': 'br' } });
  const text = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const wasm = text.match(/"index\.wasm":"([^"]+)"/);
  if (!wasm) throw new Error('the start page names no hashed index.wasm');
  const file = await fetch(`http://127.0.0.1:${port}/${wasm[1]}`,
                           { method: 'HEAD', headers: { 'Accept-Encoding': 'gzip' } });
  const table = [
    ['the start page', page, 'no-cache', 'br'],
    ['the program', file, 'public, max-age=31536000, immutable', 'gzip'],
  ];
  for (const [what, r, cache, encoding] of table) {
    if (r.status !== 200) throw new Error(`${what}: HTTP ${r.status}`);
    if (r.headers.get('cache-control') !== cache)
      throw new Error(`${what} is cached as "${r.headers.get('cache-control')}", not "${cache}"`);
    if (r.headers.get('content-encoding') !== encoding)
      throw new Error(`${what} came as "${r.headers.get('content-encoding')}", not ${encoding}`);
  }
  if (file.headers.get('content-type') !== 'application/wasm')
    throw new Error(`the program is sent as ${file.headers.get('content-type')}`);
}

async function visit(cdp, page, url, n) {
  const before = page.lines.length;
  const t0 = performance.now();
  const opened = await cdp.send('Page.navigate', { url });
  if (opened.errorText) throw new Error(`visit ${n}: the page did not open: ${opened.errorText}`);
  // The menu's first frame: the frame counter of the game's loop moves.
  for (;;) {
    const frames = await cdp.evaluate('(window.Module && Module.sbFrames) || 0').catch(() => 0);
    if (frames > 0) break;
    if (performance.now() - t0 > 90000) throw new Error(`visit ${n}: the menu never drew`);
    await sleep(50);
  }
  const ms = performance.now() - t0;
  const exceptions = page.lines.slice(before).filter((l) => l.startsWith('exception:'));
  if (exceptions.length) throw new Error(`visit ${n}: the page threw: ${exceptions[0]}`);
  return ms;
}

async function main() {
  const server = await startRoomServer(tempDir('sb-served-'));
  const web = await startWebServer({ 'deployment.json': server.deployment(server.ws) });
  await expectHeaders(web.port);
  const url = `http://127.0.0.1:${web.port}/?seed=5`;

  const cdp = await startChromium({ width, height });
  await cdp.emulatePhone(width, height);
  const page = await cdp.consoleLines();
  await cdp.send('Page.enable');
  const mark1 = web.requests().length;
  const first = await visit(cdp, page, url, 1);
  // The service worker takes the files the page fetched.
  const ready = await cdp.evaluate(`Promise.race([
      navigator.serviceWorker.ready.then(() => true),
      new Promise((r) => setTimeout(() => r(false), 20000))])`);
  if (!ready) throw new Error('no service worker became active');
  await sleep(1000);
  const firstRequests = web.requests().slice(mark1);
  const manifest = await cdp.send('Page.getAppManifest');
  if (manifest.errors?.length) throw new Error(`the manifest: ${manifest.errors[0].message}`);
  const m = JSON.parse(manifest.data || '{}');
  if (m.display !== 'fullscreen' || m.orientation !== 'landscape')
    throw new Error(`the manifest opens ${m.display} in ${m.orientation}`);
  const installable = await cdp.send('Page.getInstallabilityErrors');
  if (installable.installabilityErrors.length)
    throw new Error('Chromium would not install the page: ' +
                    installable.installabilityErrors.map((e) => e.errorId).join(', '));

  const mark2 = web.requests().length;
  const second = await visit(cdp, page, url, 2);
  await sleep(1000);
  const secondRequests = web.requests().slice(mark2);
  // Without the network the game still starts: the start page, its files and the deployment
  // settings come from the service worker (the browser's own cache would not give the start
  // page, which it must ask the server about).
  await web.stop();
  const offline = await visit(cdp, page, url, 3);

  const sum = (rs) => rs.reduce((a, r) => a + r.bytes, 0);
  const files = (rs) => rs.filter((r) => hashed.test(r.path));
  log(`first visit: ${firstRequests.length} requests, ${kB(sum(firstRequests))} sent, the menu ` +
      `drawn after ${(first / 1000).toFixed(2)} s`);
  for (const r of firstRequests) log(`  ${r.path} ${r.status} ${kB(r.bytes)} ${r.encoding}`);
  log(`second visit: ${secondRequests.length} requests, ${kB(sum(secondRequests))} sent, the ` +
      `menu drawn after ${(second / 1000).toFixed(2)} s`);
  for (const r of secondRequests) log(`  ${r.path} ${r.status} ${kB(r.bytes)} ${r.encoding}`);
  log(`with the web server gone, the menu drawn after ${(offline / 1000).toFixed(2)} s`);

  const big = files(firstRequests).filter((r) => /\.(wasm|data|js)$/.test(r.path));
  if (big.length !== 3) throw new Error(`the first visit fetched ${big.length} of the game's 3 files`);
  const plain = big.filter((r) => !r.encoding);
  if (plain.length) throw new Error(`${plain[0].path} was sent uncompressed`);
  const again = files(secondRequests);
  if (again.length) throw new Error(`the second visit fetched ${again[0].path} over the network`);
  log('1 passed, 0 failed');
}

runTest(main);
