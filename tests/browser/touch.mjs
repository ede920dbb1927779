// The touch path of the browser build, driven through Chromium's remote-debugging protocol on
// a phone-sized screen: taps on the menu log in and open the room form, the phone keyboard's
// text reaches the room-name field, a tap creates the room (a native bot joins it by that
// name) and another starts the match; then a finger on the joystick moves its knob, and the
// knob springs back when the finger lifts.
// Usage: node tests/browser/touch.mjs [screenshot-folder]
import path from 'node:path';
import { brightnessAt, controls, expectNoPageException, log, openPhonePage, runTest, screenshotDir,
         sleep, startNativePlayer, tapControl, tempDir } from './lib.mjs';

const out = screenshotDir('sb-touch-shots-', process.argv[2]);
const width = 844, height = 390;

async function main() {
  const dir = tempDir('sb-touch-run-');
  const { server, cdp, page } = await openPhonePage(dir, { width, height, query: 'seed=5' });
  await page.wait(/on browser, /, 60000, 'the game to open its window');
  await sleep(6000);  // the menu's opening fade

  await tapControl(cdp, 'LoginButton');
  await server.lines.wait(/welcomed peer \d+ \(ws:/, 15000, 'a tap on "Log in" to connect');
  log('a tap logged in through the WebSocket door');
  await sleep(1500);
  await tapControl(cdp, 'CreateRoomButton');
  await sleep(1000);
  await tapControl(cdp, 'RoomNameInputField');
  await sleep(300);
  await cdp.send('Input.insertText', { text: 'Tapped room' });  // the phone keyboard's text
  await sleep(300);
  await tapControl(cdp, 'CreateButton');
  await server.lines.wait(/room "Tapped room" created by peer \d+ \(ws:/, 15000,
                          'the typed name to reach the room server');
  log('the typed room name reached the server');

  const bot = startNativePlayer(dir, server, { tag: 'bot', name: 'Bo', room: 'Tapped room',
                                               args: ['--bot'] });
  await bot.wait(/joined room "Tapped room"/, 30000, 'the bot to join');
  await sleep(1000);
  await tapControl(cdp, 'StartGameButton');
  await bot.wait(/the match started/, 30000, 'a tap on "Start the game" to start the match');
  log('a tap started the match');
  await sleep(3000);

  // The stick where the UI says it is (the middle of its square).
  const stick = (await controls(cdp)).find((c) => c.name === 'stick');
  if (!stick) throw new Error('no touch stick while playing');
  const [jx, jy] = [stick.x + stick.w / 2, stick.y + stick.h / 2];
  const rest = await cdp.screenshot(path.join(out, 'touch-rest.png'));
  await cdp.touch('touchStart', [{ x: jx, y: jy, id: 1 }]);
  for (let i = 1; i <= 8; ++i) {
    await cdp.touch('touchMove', [{ x: jx, y: jy - 10 * i, id: 1 }]);  // past the rim: full forward
    await sleep(30);
  }
  await sleep(500);
  const held = await cdp.screenshot(path.join(out, 'touch-forward.png'));
  await cdp.touch('touchEnd', []);
  await sleep(500);
  const back = await cdp.screenshot(path.join(out, 'touch-released.png'));
  // The knob is a translucent light disc with a sharp rim: where it is, the scene just inside
  // its rim is brighter than just outside it, all round. The player walks while the finger is
  // down, so the scene behind the joystick changes, and a light of the scene may stand beside
  // the knob: the step across the rim is taken at eight places round each point and the median
  // decides, so that neither the scene nor one bright spot does. The knob's home is the stick's
  // middle; held full forward it is 0.6 stick radii up; its rim is 0.4 stick radii round.
  const radius = stick.w / 2, rim = radius * 0.4;
  const places = [0, 1].flatMap((dy) => [0, 1, 2, 3, 4, 5, 6, 7].map((k) => {
    const a = k * Math.PI / 4;
    return [-5, 5].map((d) => ({ x: jx + Math.cos(a) * (rim + d),
                                 y: jy - dy * 0.6 * radius + Math.sin(a) * (rim + d) }));
  }));
  const points = places.flat();
  const median = (v) => {
    const s = [...v].sort((a, b) => a - b);
    return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2;
  };
  const contrast = (v) => [0, 1].map((k) => median(
      [0, 1, 2, 3, 4, 5, 6, 7].map((i) => v[(k * 8 + i) * 2] - v[(k * 8 + i) * 2 + 1])));
  const [r, h, b] = (await Promise.all([rest, held, back].map((f) => brightnessAt(cdp, f, points, 3))))
                        .map(contrast);
  log(`the step across the knob's rim at its home / held forward: at rest ${r.map((v) => v.toFixed(0))}, held ` +
      `${h.map((v) => v.toFixed(0))}, released ${b.map((v) => v.toFixed(0))}`);
  const home = (c) => c[0] > 5 && c[0] > c[1] + 5;
  const up = (c) => c[1] > 5 && c[1] > c[0] + 5;
  if (!home(r)) throw new Error('the joystick knob is not at its home at rest');
  if (!up(h)) throw new Error('the joystick knob did not follow the finger');
  if (!home(b)) throw new Error('the joystick knob did not come back when the finger lifted');
  expectNoPageException(page.lines);
  if (process.argv[2]) log(`screenshots in ${out}`);
  log('1 passed, 0 failed');
}

runTest(main);
