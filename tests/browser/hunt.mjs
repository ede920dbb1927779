// Monsters hunt for a browser host: a headless Chromium creates the room (its page is the
// master, whose copy of the valley decides what the monsters do, on the navigation mesh it
// bakes itself) and starts the match with a native player in it, who stands at the camp; a
// monster finds that player and strikes. The page's own log says its mesh was baked.
// Usage: node tests/browser/hunt.mjs
import { expectNoPageException, log, openPhonePage,
         runTest, startNativePlayer, tempDir } from './lib.mjs';

const width = 844, height = 390;

async function main() {
  const dir = tempDir('sb-hunt-');
  const { server, page } = await openPhonePage(dir, {
    width, height,
    query: 'name=Host&create=Hunting%20ground&start-at=2&seed=11&no-voice&mute' });
  await page.wait(/joined room "Hunting ground"/, 90000, 'the page to create its room');

  // No --bot: the guest stands where the match put it, by the campfire.
  const guest = startNativePlayer(dir, server, { tag: 'guest', name: 'Guest',
                                                 room: 'Hunting ground', args: ['--seed', '4'],
                                                 echo: true });
  await guest.wait(/the match started/, 90000, 'the guest to see the match start');
  const t0 = performance.now();
  const baked = await page.wait(/navigation: mesh of (\d+) polygons in (\d+) tiles, (\w+) in ([\d.]+) s/,
                                90000, 'the page to bake its navigation mesh');
  log(`the page's mesh: ${baked[1]} polygons in ${baked[2]} tiles, ${baked[3]} in ${baked[4]} s`);
  if (Number(baked[1]) < 100) throw new Error('the page baked next to no mesh');
  const blow = await guest.wait(/is struck by the (\S+)/, 240000, 'a monster to strike the guest');
  log(`a ${blow[1]} struck the guest ${((performance.now() - t0) / 1000).toFixed(1)} s into ` +
      'the match');
  expectNoPageException(page.lines);
  log('1 passed, 0 failed');
}

runTest(main);
