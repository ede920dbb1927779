// The intro clip in the browser build, which the browser itself decodes: a tap on "Watch the
// intro" covers the menu with the clip's pictures, and the menu comes back once the clip has
// played to its end.
// Usage: node tests/browser/intro.mjs [screenshot-folder]
import path from 'node:path';
import { expectNoPageException, log, openPhonePage, pictureDifference, pictureStats, runTest,
         screenshotDir, sleep, tapControl, tempDir } from './lib.mjs';

const out = screenshotDir('sb-intro-shots-', process.argv[2]);
const width = 844, height = 390;
const panel = { x: 292, y: 60, w: 260, h: 270 };  // the menu's panel, which stands still
const clipSeconds = 8;

async function main() {
  const { cdp, page } = await openPhonePage(tempDir('sb-intro-run-'),
                                            { width, height, query: 'seed=5' });
  await page.wait(/on browser, /, 60000, 'the game to open its window');
  // The menu fades in at the page's frame rate: it is at rest when its panel stops changing.
  let menu = await cdp.screenshot(path.join(out, 'intro-menu.png'));
  for (let i = 0; i < 30; ++i) {
    await sleep(1000);
    const again = await cdp.screenshot(path.join(out, 'intro-menu-again.png'));
    const change = await pictureDifference(cdp, menu, again, panel);
    menu = await cdp.screenshot(path.join(out, 'intro-menu.png'));
    if (change < 1 && i >= 2) break;
  }

  await tapControl(cdp, 'WatchIntroButton');
  await sleep(2500);
  const playing = await cdp.screenshot(path.join(out, 'intro-playing.png'));
  await sleep(1500);
  const later = await cdp.screenshot(path.join(out, 'intro-later.png'));
  await sleep((clipSeconds + 3) * 1000);
  const after = await cdp.screenshot(path.join(out, 'intro-after.png'));

  const covered = await pictureDifference(cdp, menu, playing);
  const moving = await pictureDifference(cdp, playing, later);
  const back = await pictureDifference(cdp, menu, after, panel);
  const stats = await pictureStats(cdp, playing);
  log(`difference from the menu while playing ${covered.toFixed(1)}, between two moments of ` +
      `the clip ${moving.toFixed(1)}, the menu's panel after the clip from before ${back.toFixed(1)}; the ` +
      `playing picture has ${stats.colours} colours`);
  const refused = page.lines.find((l) => /video|clip/i.test(l) && /cannot|refus|error/i.test(l));
  if (refused) throw new Error(`the clip was refused: ${refused}`);
  if (!(covered > 20 && stats.colours >= 40))
    throw new Error('the clip\'s pictures did not cover the menu');
  if (!(moving > 1)) throw new Error('the clip\'s picture stood still');
  if (!(back < 3)) throw new Error('the menu did not come back after the clip');
  expectNoPageException(page.lines);
  if (process.argv[2]) log(`screenshots in ${out}`);
  log('1 passed, 0 failed');
}

runTest(main);
