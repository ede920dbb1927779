// Monsters hunt for a browser host: a headless Chromium creates the room (its page is the
// master, whose copy of the valley decides what the monsters do, on the navigation mesh it
// bakes itself) and starts the match with a native player in it, who stands at the camp; a
// monster finds that player and strikes. The page's own log says its mesh was baked.
// Usage: node tests/browser/hunt.mjs
import fs from 'node:fs';
import path from 'node:path';
import { cleanup, log, native, serveSite, start, startChromium, startRoomServer, tempDir,
         Lines } from './lib.mjs';

const width = 844, height = 390;

async function main() {
  const dir = tempDir('sb-hunt-');
  const server = await startRoomServer(dir);
  const sitePort = await serveSite({ 'deployment.json': server.deployment(server.ws) });
  const cdp = await startChromium({ width, height });
  await cdp.emulatePhone(width, height);
  const page = await cdp.consoleLines();
  await cdp.send('Page.enable');
  await cdp.send('Page.navigate', {
    url: `http://127.0.0.1:${sitePort}/index.html?name=Host&create=Hunting%20ground` +
         '&start-at=2&seed=11&no-voice&mute' });
  await page.wait(/joined room "Hunting ground"/, 90000, 'the page to create its room');

  const deployment = path.join(dir, 'deployment.json');
  fs.writeFileSync(deployment, server.deployment(server.udp));
  const guest = new Lines();
  // No --bot: the guest stands where the match put it, by the campfire.
  start('guest', path.join(native, 'apps/snowbound/snowbound'),
        ['--headless', '--name', 'Guest', '--join', 'Hunting ground', '--no-voice', '--seed', '4',
         '--deployment', deployment, '--prefs', path.join(dir, 'guest-prefs.json')],
        { onLine: (l) => guest.push(l), echo: true,
          env: { SNOWBOUND_CACHE_DIR: path.join(dir, 'cache') } });
  await guest.wait(/the match started/, 90000, 'the guest to see the match start');
  const t0 = performance.now();
  const baked = await page.wait(/navigation: mesh of (\d+) polygons in (\d+) tiles, (\w+) in ([\d.]+) s/,
                                90000, 'the page to bake its navigation mesh');
  log(`the page's mesh: ${baked[1]} polygons in ${baked[2]} tiles, ${baked[3]} in ${baked[4]} s`);
  if (Number(baked[1]) < 100) throw new Error('the page baked next to no mesh');
  const blow = await guest.wait(/is struck by the (\S+)/, 240000, 'a monster to strike the guest');
  log(`a ${blow[1]} struck the guest ${((performance.now() - t0) / 1000).toFixed(1)} s into ` +
      'the match');
  const exceptions = page.lines.filter((l) => l.startsWith('exception:'));
  if (exceptions.length) throw new Error(`the page threw: ${exceptions[0]}`);
  log('1 passed, 0 failed');
}

main().then(cleanup, async (e) => {
  log(`FAILED: ${e.message}`);
  await cleanup();
  process.exit(1);
});
