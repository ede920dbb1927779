// The layout on a phone's screen, held upright (390x844) and sideways (844x390), and on a
// laptop's (1280x800), in the browser build at two pixels to a CSS pixel on the phones: on the
// menu, the room panel and a match, every control the UI reports (its canvas controls and,
// while playing, the touch controls) is at least 44 CSS pixels both ways, lies on the screen
// and overlaps no other; the canvas has the device's pixels; the touch controls show only
// while playing. Screenshots of each screen go to the folder given.
// Usage: node tests/browser/layout.mjs [screenshot-folder]
import path from 'node:path';
import { controls, log, openPhonePage, runTest,
         sleep, startNativePlayer, tapControl, tempDir } from './lib.mjs';

const out = process.argv[2] || tempDir('sb-layout-');
const screens = [{ name: 'portrait', width: 390, height: 844, ratio: 2 },
                 { name: 'landscape', width: 844, height: 390, ratio: 2 },
                 { name: 'laptop', width: 1280, height: 800, ratio: 1 }];
const failures = [];

function overlap(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Checks the rule on every screen; returns the names shown on the last.
async function check(cdp, what, { touch }) {
  let names = [];
  for (const s of screens) {
    await cdp.emulatePhone(s.width, s.height, s.ratio);
    await sleep(1200);  // a resize reaches the game on its next frames
    const canvas = await cdp.evaluate(
        '(() => { const c = document.getElementById("canvas"); return [c.width, c.height]; })()');
    const list = await controls(cdp);
    const where = `${what} at ${s.width}x${s.height}`;
    if (canvas[0] !== s.width * s.ratio || canvas[1] !== s.height * s.ratio)
      failures.push(`${where}: the canvas has ${canvas.join('x')} pixels, not the device's`);
    const sticks = list.filter((c) => c.name === 'stick').length;
    if (touch !== (sticks === 1))
      failures.push(`${where}: the touch controls ${sticks ? 'show' : 'do not show'}`);
    for (const [i, c] of list.entries()) {
      if (c.w < 44 || c.h < 44) failures.push(`${where}: ${c.name} is ${c.w}x${c.h} CSS px`);
      if (c.x < 0 || c.y < 0 || c.x + c.w > s.width + 0.5 || c.y + c.h > s.height + 0.5)
        failures.push(`${where}: ${c.name} is off the screen (${c.x}, ${c.y}, ${c.w}, ${c.h})`);
      for (const d of list.slice(i + 1))
        if (overlap(c, d)) failures.push(`${where}: ${c.name} overlaps ${d.name}`);
    }
    const shot = path.join(out, `${what.replace(/ /g, '-')}-${s.name}.png`);
    await cdp.screenshot(shot);
    log(`${where}: ${list.length} controls (${list.map((c) => c.name).join(', ')})`);
    names = list.map((c) => c.name);
  }
  return names;
}

async function main() {
  const dir = tempDir('sb-layout-run-');
  const { server, cdp, page } = await openPhonePage(dir, {
    width: 390, height: 844, ratio: 2, windowSize: { width: 1280, height: 844 }, query: 'seed=5' });
  await page.wait(/on browser, /, 60000, 'the game to open its window');
  await sleep(6000);  // the menu's opening fade
  // A first touch: from now on the touch controls may show (where they belong).
  await cdp.tap(4, 4);
  await check(cdp, 'menu', { touch: false });

  // The settings, and their resolution for slow phones: at its lowest the canvas has half the
  // device's pixels, and the layout in CSS pixels stays as it was.
  await cdp.emulatePhone(390, 844, 2);
  await sleep(800);
  await tapControl(cdp, 'SettingsButton');
  await sleep(800);
  await check(cdp, 'settings', { touch: false });
  await cdp.emulatePhone(390, 844, 2);
  await sleep(800);
  const slider = (await controls(cdp)).find((c) => c.name === 'Resolution');
  if (!slider) throw new Error('no resolution setting');
  await cdp.tap(slider.x + 2, slider.y + slider.h / 2);
  await sleep(800);
  const lowered = await cdp.evaluate('document.getElementById("canvas").width');
  const after = (await controls(cdp)).find((c) => c.name === 'Resolution');
  if (Math.abs(lowered - 390) > 2)
    failures.push(`at the lowest resolution the canvas is ${lowered} pixels wide, not 390`);
  if (Math.abs(after.w - slider.w) > 1 || Math.abs(after.x - slider.x) > 1)
    failures.push('the layout moved with the resolution');
  log(`the lowest resolution: ${lowered} pixels across 390 CSS pixels at a ratio of 2`);
  await cdp.tap(slider.x + slider.w - 2, slider.y + slider.h / 2);
  await sleep(800);
  await tapControl(cdp, 'BackButton');
  await sleep(800);

  await tapControl(cdp, 'LoginButton');
  await server.lines.wait(/welcomed peer \d+ \(ws:/, 15000, 'a tap on "Log in" to connect');
  await sleep(1500);
  await tapControl(cdp, 'CreateRoomButton');
  await sleep(800);
  await tapControl(cdp, 'RoomNameInputField');
  await sleep(300);
  await cdp.send('Input.insertText', { text: 'Layout' });
  await sleep(300);
  await tapControl(cdp, 'CreateButton');
  await server.lines.wait(/room "Layout" created by peer \d+/, 15000, 'the room');
  const bot = startNativePlayer(dir, server, { tag: 'bot', name: 'Bo', room: 'Layout',
                                               args: ['--bot'] });
  await bot.wait(/joined room "Layout"/, 30000, 'the bot to join');
  await sleep(1500);
  const room = await check(cdp, 'room panel', { touch: false });
  for (const name of ['StartGameButton', 'LeaveGameButton', 'Microphone', 'Mute', 'Volume'])
    if (!room.includes(name)) failures.push(`room panel: no ${name}`);

  await tapControl(cdp, 'StartGameButton');
  await bot.wait(/the match started/, 30000, 'a tap on "Start the game" to start the match');
  await sleep(4000);
  const match = await check(cdp, 'match', { touch: true });
  for (const name of ['MenuButton', 'MicButton', 'Fire', 'Jump', 'Sprint', 'Use', 'Drop'])
    if (!match.includes(name)) failures.push(`match: no ${name}`);
  await tapControl(cdp, 'MenuButton');
  await sleep(800);
  await check(cdp, 'match menu', { touch: false });

  const exceptions = page.lines.filter((l) => l.startsWith('exception:'));
  if (exceptions.length) failures.push(`the page threw: ${exceptions[0]}`);
  for (const f of failures) log(`FAIL ${f}`);
  log(process.argv[2] ? `screenshots in ${out}` : 'screenshots not kept (give a folder to keep them)');
  if (failures.length) throw new Error(`${failures.length} layout faults`);
  log('1 passed, 0 failed');
}

runTest(main);
