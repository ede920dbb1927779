// A phone-sized headless Chromium plays the browser build against the real room server: it
// logs in, creates a room through the WebSocket door, a native bot joins over UDP, the page
// starts the match, and a screenshot of the match is taken and looked at.
// Usage: node tests/browser/match.mjs [screenshot.png]
import path from 'node:path';
import { cleanup, log, native, pictureStats, serveSite, sleep, start, startChromium,
         startRoomServer, screenshotDir, tempDir, Lines } from './lib.mjs';

const shot = process.argv[2] || path.join(screenshotDir('sb-match-shots-'), 'match.png');
// A phone held sideways, as first-person games are played.
const width = 844, height = 390;

async function main() {
  const dir = tempDir('sb-match-');
  const server = await startRoomServer(dir);
  log(`room server: UDP ${server.udp}, WebSocket ${server.ws}`);
  const sitePort = await serveSite({ 'deployment.json': server.deployment(server.ws) });

  const cdp = await startChromium({ width, height });
  await cdp.emulatePhone(width, height);
  const page = await cdp.consoleLines();
  cdp.on((method, p) => {
    if (method === 'Runtime.consoleAPICalled') log('page: ' + p.args.map((a) => a.value).join(' '));
  });
  await cdp.send('Page.enable');
  const t0 = performance.now();
  await cdp.send('Page.navigate', {
    url: `http://127.0.0.1:${sitePort}/index.html?name=Webby&create=Browser%20room&start-at=2` +
         `&seed=7&voice-signal=speech` });
  await page.wait(/joined room "Browser room"/, 90000, 'the page to create its room');
  log(`the page is in its room after ${((performance.now() - t0) / 1000).toFixed(1)} s`);

  const deployment = path.join(dir, 'deployment.json');
  (await import('node:fs')).writeFileSync(deployment, server.deployment(server.udp));
  const bot = new Lines();
  start('bot', path.join(native, 'apps/snowbound/snowbound'),
        ['--headless', '--name', 'Bo', '--join', 'Browser room', '--bot', '--no-voice',
         '--seed', '3', '--deployment', deployment, '--prefs', path.join(dir, 'bot-prefs.json')],
        { onLine: (l) => bot.push(l), echo: true,
          env: { SNOWBOUND_CACHE_DIR: path.join(dir, 'cache') } });
  await bot.wait(/joined room "Browser room"/, 30000, 'the bot to join the room');
  await page.wait(/the match started/, 90000, 'the page to start the match');
  await bot.wait(/the match started/, 60000, 'the bot to see the match start');
  // Let the match run a moment with both players in it, then count a few frames' draw calls
  // (the page's player stands at the start point) and look.
  await sleep(6000);
  const probe = '[Module.sbFrames, Module.sbDrawCalls, Module.sbTriangles]';
  const d0 = await cdp.evaluate(probe);
  await sleep(2000);
  const d1 = await cdp.evaluate(probe);
  const frames = d1[0] - d0[0], draws = (d1[1] - d0[1]) / frames;
  log(`the match's frames: ${draws.toFixed(0)} draw calls and ` +
      `${((d1[2] - d0[2]) / frames / 1000).toFixed(1)} thousand triangles a frame (${frames} frames)`);
  // A phone's budget, shadows included (a count, not a timing).
  if (!(frames > 0) || !(draws <= 150)) throw new Error(`${draws} draw calls a frame, over 150`);
  await cdp.screenshot(shot);
  const stats = await pictureStats(cdp, shot);
  log(`screenshot${process.argv[2] ? ' ' + shot : ''}: ${stats.width}x${stats.height}, mean brightness ` +
      `${stats.mean.toFixed(1)}, ${stats.colours} colours`);
  if (stats.width !== width || stats.height !== height)
    throw new Error(`the screenshot is ${stats.width}x${stats.height}, not the phone's size`);
  // A drawn valley has sky, snow and shade: many colours, neither black nor white.
  if (stats.colours < 40 || stats.mean < 20 || stats.mean > 245)
    throw new Error('the screenshot shows no drawn scene');
  const exceptions = page.lines.filter((l) => l.startsWith('exception:'));
  if (exceptions.length) throw new Error(`the page threw: ${exceptions[0]}`);
  log('1 passed, 0 failed');
}

main().then(cleanup, async (e) => {
  log(`FAILED: ${e.message}`);
  await cleanup(true);
  process.exit(1);
});
