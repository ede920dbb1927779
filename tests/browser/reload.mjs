// A reload is a lost connection, not a leave: a headless Chromium plays a match with a native
// player, then the page is reloaded in the middle of it. The server keeps the page's slot
// (the browser's close says "going away"), and the reloaded page takes it back with the
// ticket it kept in the tab's storage: the same actor, its own avatar where it stood, not a
// new player watching the others; the native player never sees it leave. A screenshot of the
// match after the reload is taken and looked at.
// Usage: node tests/browser/reload.mjs [screenshot.png]
import path from 'node:path';
import { expectNoPageException, log, openPhonePage, pictureStats, runTest, sleep,
         startNativePlayer, tempDir } from './lib.mjs';

const shot = process.argv[2] || path.join(tempDir('sb-reload-shot-'), 'after-reload.png');
const width = 844, height = 390;

let serverLines = null, pageLines = null;
async function main() {
  const dir = tempDir('sb-reload-');
  const { server, cdp, page } = await openPhonePage(dir, {
    width, height,
    query: 'name=Webby&create=Reload%20room&start-at=2&seed=7&no-voice&mute' });
  serverLines = server.lines;
  await page.wait(/joined room "Reload room"/, 90000, 'the page to create its room');

  const guest = startNativePlayer(dir, server, { tag: 'guest', name: 'Guest', room: 'Reload room',
                                                 args: ['--seed', '4'], echo: true });
  await page.wait(/the match started/, 90000, 'the page to start the match');
  await guest.wait(/the match started/, 60000, 'the guest to see the match start');
  await sleep(5000);  // in the match a while, the avatar walked out of the spawn by now or not

  // Reload: the lines of the page from now on are the new page's.
  const after = await cdp.consoleLines();
  pageLines = after;
  const t0 = performance.now();
  await cdp.send('Page.reload', { ignoreCache: false });
  await server.lines.wait(/is away; its slot is kept/, 15000,
                          'the server to keep the slot of the reloaded page');
  const back = await after.wait(/network: back in room "?Reload room"? as actor (\d+)|network: taking the slot of actor (\d+) in room Reload room back/,
                                90000, 'the reloaded page to ask for its slot');
  log(`the reloaded page asks for the slot of actor ${back[1] ?? back[2]}`);
  await after.wait(/game hub: back in the match with the avatar the room kept/, 90000,
                   'the reloaded page to be back in the match with its avatar');
  log(`back in the match ${((performance.now() - t0) / 1000).toFixed(1)} s after the reload`);
  await server.lines.wait(/rejoined/, 5000, 'the server to see the page rejoin');
  await sleep(4000);
  if (after.lines.some((l) => /watches the others/.test(l)))
    throw new Error('the reloaded page watches the others instead of playing');
  if (guest.lines.some((l) => /left room|lobby/.test(l)))
    throw new Error('the guest saw the page leave');
  if (server.lines.lines.some((l) => /left room "Reload room"/.test(l)))
    throw new Error('the server let the page leave the room');
  await cdp.screenshot(shot);
  const stats = await pictureStats(cdp, shot);
  log(`screenshot ${shot}: mean brightness ${stats.mean.toFixed(1)}, ${stats.colours} colours`);
  if (stats.colours < 40 || stats.mean < 20 || stats.mean > 245)
    throw new Error('the screenshot after the reload shows no drawn scene');
  expectNoPageException(after.lines);
  log('1 passed, 0 failed');
}

runTest(main, () => {
  if (pageLines)
    for (const l of pageLines.lines.filter((x) => /network|lobby|hub/.test(x)).slice(-20))
      log(`page: ${l}`);
  if (serverLines) for (const l of serverLines.lines.slice(-30)) log(`server: ${l}`);
});
