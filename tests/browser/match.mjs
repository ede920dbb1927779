// A phone-sized headless Chromium plays the browser build against the real room server: it
// logs in, creates a room through the WebSocket door, a native bot joins over UDP, the page
// starts the match, and a screenshot of the match is taken and looked at.
// Usage: node tests/browser/match.mjs [screenshot.png]
import path from 'node:path';
import { expectNoPageException, log, openPhonePage, pictureStats, runTest, screenshotDir, sleep,
         startNativePlayer, tempDir } from './lib.mjs';

const shot = process.argv[2] || path.join(screenshotDir('sb-match-shots-'), 'match.png');
// A phone held sideways, as first-person games are played.
const width = 844, height = 390;

async function main() {
  const dir = tempDir('sb-match-');
  const { server, cdp, page, asked } = await openPhonePage(dir, {
    width, height,
    query: 'name=Webby&create=Browser%20room&start-at=2&seed=7&voice-signal=speech' });
  log(`room server: UDP ${server.udp}, WebSocket ${server.ws}`);
  cdp.on((method, p) => {
    if (method === 'Runtime.consoleAPICalled') log('page: ' + p.args.map((a) => a.value).join(' '));
  });
  await page.wait(/joined room "Browser room"/, 90000, 'the page to create its room');
  log(`the page is in its room after ${((performance.now() - asked) / 1000).toFixed(1)} s`);

  const bot = startNativePlayer(dir, server, { tag: 'bot', name: 'Bo', room: 'Browser room',
                                               args: ['--bot', '--seed', '3'], echo: true });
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
  expectNoPageException(page.lines);
  log('1 passed, 0 failed');
}

runTest(main);
