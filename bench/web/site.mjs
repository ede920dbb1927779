// Figures of the browser build: the site's download size (as packed: brotli and gzip beside
// each file), the bytes the web server (scripts/serve-site) sends for a first visit and for a
// second one, the time from opening the page to the menu's first frame and to a room of its
// own on the room server, and the frame time in headless Chromium held to one core, with the
// renderer's draw calls and triangles a frame.
// Usage: node bench/web/site.mjs [runs, default 3] (after scripts/build release and web)
import fs from 'node:fs';
import path from 'node:path';
import { cleanup, site, sleep, startChromium, startRoomServer, startWebServer, tempDir } from
    '../../tests/browser/lib.mjs';

const runs = Number(process.argv[2] || 3);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const MB = (n) => `${(n / 1e6).toFixed(2)} MB`;

function sizes() {
  let raw = 0, gz = 0, br = 0;
  const rows = [];
  const size = (f) => (fs.existsSync(f) ? fs.statSync(f).size : 0);
  for (const f of fs.readdirSync(site).filter((n) => /^index\.[0-9a-f]{16}\.(js|wasm|data)$/.test(n))) {
    const file = path.join(site, f);
    const [b, g, r] = [size(file), size(file + '.gz'), size(file + '.br')];
    rows.push(`  ${f.padEnd(28)} ${MB(b)}, gzip ${MB(g)}, brotli ${MB(r)}`);
    raw += b; gz += g; br += r;
  }
  console.log('site download (the game\'s files as packed):');
  for (const r of rows) console.log(r);
  console.log(`  ${'all'.padEnd(28)} ${MB(raw)}, gzip ${MB(gz)}, brotli ${MB(br)}`);
}

// Opens `url` and resolves with the time to the menu's first frame (the game loop's frame
// counter moves).
async function toFirstFrame(cdp, url) {
  const t0 = performance.now();
  await cdp.send('Page.navigate', { url });
  for (;;) {
    const frames = await cdp.evaluate('(window.Module && Module.sbFrames) || 0').catch(() => 0);
    if (frames > 0) return performance.now() - t0;
    if (performance.now() - t0 > 90000) throw new Error('the menu never drew');
    await sleep(20);
  }
}

async function once(i, cores) {
  const dir = tempDir('sb-bench-');
  const server = await startRoomServer(dir);
  const web = await startWebServer({ 'deployment.json': server.deployment(server.ws) });
  const cdp = await startChromium({ cores });
  await cdp.emulatePhone(844, 390);
  const page = await cdp.consoleLines();
  await cdp.send('Page.enable');
  const sent = (from) => web.requests().slice(from).reduce((a, r) => a + r.bytes, 0);
  let mark = web.requests().length;
  const url = `http://127.0.0.1:${web.port}/?name=Bench&create=Bench${i}&no-voice=`;
  const t0 = performance.now();
  const menu = await toFirstFrame(cdp, url);
  await page.wait(/joined room "Bench/, 60000, 'a room');
  const room = performance.now() - t0;
  // Frames of the room's screen for 10 s.
  const probe = '[Module.sbFrames, Module.sbBusyMs, performance.now(), Module.sbRenderMs, ' +
                'Module.sbDrawCalls, Module.sbTriangles]';
  const f0 = await cdp.evaluate(probe);
  await sleep(10000);
  const f1 = await cdp.evaluate(probe);
  const first = sent(mark);
  // A second visit, as a player comes back: the browser's cache and the service worker's.
  mark = web.requests().length;
  const menuAgain = await toFirstFrame(cdp, `http://127.0.0.1:${web.port}/?no-voice=`);
  await sleep(1000);
  const second = sent(mark);
  await cleanup();
  const frames = f1[0] - f0[0];
  return { menu, room, menuAgain, first, second, fps: frames / ((f1[2] - f0[2]) / 1000),
           busy: (f1[1] - f0[1]) / frames, render: (f1[3] - f0[3]) / frames,
           draws: (f1[4] - f0[4]) / frames, triangles: (f1[5] - f0[5]) / frames };
}

async function main() {
  sizes();
  const cores = process.env.SB_BENCH_CORES || '0';
  const results = [];
  for (let i = 0; i < runs; ++i) results.push(await once(i, cores));
  const pick = (k) => median(results.map((r) => r[k]));
  console.log(`headless Chromium on core ${cores}, phone screen 844x390, ${runs} runs (medians):`);
  console.log(`  first visit: ${MB(pick('first'))} sent by the web server (to the room and 10 s ` +
              `in it); second visit: ${(pick('second') / 1000).toFixed(1)} kB`);
  console.log(`  page opened to the menu's first frame: ${(pick('menu') / 1000).toFixed(2)} s ` +
              `(second visit: ${(pick('menuAgain') / 1000).toFixed(2)} s)`);
  console.log(`  page opened to its own room (logged in, created): ${(pick('room') / 1000).toFixed(2)} s`);
  console.log(`  frame time (work per frame, waits left out): ${pick('busy').toFixed(2)} ms, of it ` +
              `render and UI ${pick('render').toFixed(2)} ms; ` +
              `${pick('fps').toFixed(1)} frames a second (the game asks for 100)`);
  console.log(`  the room screen's frame: ${pick('draws').toFixed(0)} draw calls, ` +
              `${(pick('triangles') / 1000).toFixed(1)} thousand triangles`);
}

main().catch(async (e) => {
  console.error(`bench: ${e.message}`);
  await cleanup();
  process.exit(1);
});
