// Figures of the browser build: the site's download size (gzip and brotli, as a web server
// would send it), the time from opening the page to the menu's first frame and to a room of
// its own on the room server, and the frame time in headless Chromium held to one core, with
// the renderer's draw calls and triangles a frame.
// Usage: node bench/web/site.mjs [runs, default 3] (after scripts/build release and web)
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { cleanup, serveSite, site, sleep, startChromium, startRoomServer, tempDir } from
    '../../tests/browser/lib.mjs';

const runs = Number(process.argv[2] || 3);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function sizes() {
  let raw = 0, gz = 0, br = 0;
  const rows = [];
  for (const f of fs.readdirSync(site).filter((n) => /^index\.(html|js|wasm|data)$/.test(n))) {
    const b = fs.readFileSync(path.join(site, f));
    const g = zlib.gzipSync(b, { level: 9 }).length;
    const r = zlib.brotliCompressSync(b, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } })
                  .length;
    rows.push(`  ${f.padEnd(12)} ${(b.length / 1e6).toFixed(2)} MB, gzip ${(g / 1e6).toFixed(2)} MB,` +
              ` brotli ${(r / 1e6).toFixed(2)} MB`);
    raw += b.length; gz += g; br += r;
  }
  console.log('site download:');
  for (const r of rows) console.log(r);
  console.log(`  all          ${(raw / 1e6).toFixed(2)} MB, gzip ${(gz / 1e6).toFixed(2)} MB, ` +
              `brotli ${(br / 1e6).toFixed(2)} MB`);
}

async function once(i, cores) {
  const dir = tempDir('sb-bench-');
  const server = await startRoomServer(dir);
  const port = await serveSite({ 'deployment.json': server.deployment(server.ws) });
  const cdp = await startChromium({ cores });
  await cdp.emulatePhone(844, 390);
  const page = await cdp.consoleLines();
  await cdp.send('Page.enable');
  const t0 = performance.now();
  await cdp.send('Page.navigate', {
    url: `http://127.0.0.1:${port}/index.html?name=Bench&create=Bench${i}&no-voice=` });
  await page.wait(/on browser, /, 60000, 'the first frame');
  const menu = performance.now() - t0;
  await page.wait(/joined room "Bench/, 60000, 'a room');
  const room = performance.now() - t0;
  // Frames of the room's screen for 10 s.
  const probe = '[Module.sbFrames, Module.sbBusyMs, performance.now(), Module.sbRenderMs, ' +
                'Module.sbDrawCalls, Module.sbTriangles]';
  const f0 = await cdp.evaluate(probe);
  await sleep(10000);
  const f1 = await cdp.evaluate(probe);
  await cleanup();
  const frames = f1[0] - f0[0];
  return { menu, room, fps: frames / ((f1[2] - f0[2]) / 1000), busy: (f1[1] - f0[1]) / frames,
           render: (f1[3] - f0[3]) / frames, draws: (f1[4] - f0[4]) / frames,
           triangles: (f1[5] - f0[5]) / frames };
}

async function main() {
  sizes();
  const cores = process.env.SB_BENCH_CORES || '0';
  const results = [];
  for (let i = 0; i < runs; ++i) results.push(await once(i, cores));
  const pick = (k) => median(results.map((r) => r[k]));
  console.log(`headless Chromium on core ${cores}, phone screen 844x390, ${runs} runs (medians):`);
  console.log(`  page opened to the menu's first frame: ${(pick('menu') / 1000).toFixed(2)} s`);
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
