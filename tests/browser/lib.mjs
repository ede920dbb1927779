// Helpers of the browser tests: the processes they start (the room server, a native copy of
// the game, headless Chromium), a static server for the site, and Chromium's remote-debugging
// protocol. Every process started here is ended by `cleanup()`.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const native = process.env.SB_NATIVE_BUILD || path.join(root, 'build');
export const site =
    process.env.SB_SITE || path.join(root, 'build-web/site');

const children = [];
const tempDirs = [];
const shotDirs = [];
const closers = [];

export function log(line) {
  process.stdout.write(`[${(performance.now() / 1000).toFixed(2).padStart(7)} s] ${line}\n`);
}

export function tempDir(prefix) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(d);
  return d;
}

// A folder for a test's screenshots: `given` (a folder the caller keeps) or a fresh one that
// cleanup() removes after a pass and keeps, naming it, after a failure.
export function screenshotDir(prefix, given = '') {
  if (given) {
    fs.mkdirSync(given, { recursive: true });
    return given;
  }
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  shotDirs.push(d);
  return d;
}

// Ends every process and removes every folder the test made; `failed` keeps the screenshots.
export async function cleanup(failed = false) {
  for (const d of shotDirs.splice(0)) {
    if (failed) log(`screenshots kept in ${d}`);
    else tempDirs.push(d);
  }
  for (const c of closers.splice(0)) await c();
  const running = children.splice(0).filter((c) => c.exitCode === null && c.signalCode === null);
  for (const c of running) c.kill('SIGTERM');
  await Promise.race([Promise.all(running.map((c) => c.exited)), sleep(5000)]);
  for (const c of running) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  // Chromium's helper processes may still write to its profile for a moment after it ends.
  for (const d of tempDirs.splice(0)) {
    for (let attempt = 1; ; ++attempt) {
      try {
        fs.rmSync(d, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
        break;
      } catch (e) {
        if (attempt === 10) {
          log(`could not remove ${d}: ${e.message}`);
          break;
        }
        await sleep(500);
      }
    }
  }
}

// A child whose output lines go to `onLine` (and, with `echo`, to this test's log).
export function start(name, program, args, { onLine = () => {}, echo = false, env = {} } = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env },
                                       stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  for (const stream of [child.stdout, child.stderr]) {
    let rest = '';
    stream.on('data', (chunk) => {
      rest += chunk.toString();
      let i;
      while ((i = rest.indexOf('\n')) >= 0) {
        const line = rest.slice(0, i);
        rest = rest.slice(i + 1);
        if (echo) log(`${name}: ${line}`);
        onLine(line);
      }
    });
  }
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return child;
}

// Resolves with the first value `test` returns for a line (or a value it is given), or fails
// after `ms` with `what`.
export function waitFor(what, ms, subscribe) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out after ${ms / 1000} s: ${what}`)), ms);
    subscribe((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

// A line source that several waiters can watch.
export class Lines {
  constructor() { this.lines = []; this.waiters = []; }
  push(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((w) => {
      const m = w.test(line);
      if (m) w.done(m);
      return !m;
    });
  }
  // Waits for a line matching `re` (also one seen already); resolves with the match.
  wait(re, ms, what = String(re)) {
    return waitFor(what, ms, (done) => {
      for (const l of this.lines) {
        const m = l.match(re);
        if (m) return done(m);
      }
      this.waiters.push({ test: (l) => l.match(re), done });
    });
  }
}

// The room server with settings for this test, on free ports; resolves with its ports.
export async function startRoomServer(dir, extraArgs = []) {
  const ids = Array.from({ length: 8 }, () => crypto.randomUUID());
  const regions = ['us', 'eu', 'ru', 'ru'];
  const applications = regions.map((region, i) => ({ region, realtime: ids[2 * i],
                                                      voice: ids[2 * i + 1] }));
  const serverConfig = path.join(dir, 'server.json');
  fs.writeFileSync(serverConfig, JSON.stringify({ listen: { address: '127.0.0.1', port: 0 },
                                                  applications }));
  const lines = new Lines();
  start('server', path.join(native, 'apps/snowbound-server/snowbound-server'),
        ['--config', serverConfig, '--stats-interval', '0', '--websocket-port', '0', ...extraArgs],
        { onLine: (l) => lines.push(l) });
  const udp = Number((await lines.wait(/^listening on 127\.0\.0\.1:(\d+)/, 10000))[1]);
  const ws = Number((await lines.wait(/^websocket on 127\.0\.0\.1:(\d+)/, 10000))[1]);
  const deployment = (port) => JSON.stringify({ server: '127.0.0.1', port, regions: applications,
                                                intro_video_url: '' });
  return { udp, ws, lines, applications, deployment };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.data': 'application/octet-stream', '.json': 'application/json',
                '.webmanifest': 'application/manifest+json', '.png': 'image/png' };

// Serves the site's files, and `extra` (name -> text) beside them, on a free port.
export async function serveSite(extra = {}) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') ||
                 'index.html';
    if (name in extra) {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      return res.end(extra[name]);
    }
    const file = path.join(site, path.basename(name));
    if (path.basename(name) !== name || !fs.existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  closers.push(() => new Promise((r) => server.close(r)));
  return server.address().port;
}

// A TCP port free at this moment on loopback, for a server that cannot be given port 0.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The site as it is served (scripts/serve-site: nginx), from a folder of its own holding the
// site's files and `extra` (name -> text) beside them, on a free loopback port. Resolves with
// the port and `requests()`, the requests answered so far: {path, status, bytes (all bytes
// sent, headers included), encoding}.
export async function startWebServer(extra = {}) {
  const dir = tempDir('sb-site-');
  const copy = path.join(dir, 'site');
  fs.mkdirSync(copy);
  // nginx's workers run as an unprivileged user when the test runs as root.
  fs.chmodSync(dir, 0o755);
  fs.chmodSync(copy, 0o755);
  for (const f of fs.readdirSync(site)) {
    // An extra file stands alone: no packed .br or .gz form of the site's file beside it.
    if (f in extra || f.replace(/\.(br|gz)$/, '') in extra) continue;
    try {
      fs.linkSync(path.join(site, f), path.join(copy, f));
    } catch {
      fs.copyFileSync(path.join(site, f), path.join(copy, f));
    }
  }
  for (const [name, text] of Object.entries(extra))
    fs.writeFileSync(path.join(copy, name), text, { mode: 0o644 });
  const state = path.join(dir, 'state');
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const said = new Lines();
    const child = start('nginx', path.join(root, 'scripts/serve-site'),
                        [copy, '127.0.0.1', String(port), state], { onLine: (l) => said.push(l) });
    for (let i = 0; i < 100 && child.exitCode === null; ++i) {
      try {
        await fetch(`http://127.0.0.1:${port}/`, { method: 'HEAD' });
        const log = path.join(state, 'access.log');
        const requests = () => fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => {
          const m = l.match(/"(?:GET|HEAD) (\S+) [^"]*" (\d+) (\d+) "[^"]*" "([^"]*)"/);
          return m && { path: m[1], status: Number(m[2]), bytes: Number(m[3]),
                        encoding: m[4] === '-' ? '' : m[4] };
        }).filter(Boolean);
        const stop = async () => {
          child.kill('SIGTERM');
          await child.exited;
        };
        return { port, requests, stop };
      } catch {
        await sleep(50);
      }
    }
    if (attempt === 3) throw new Error(`the web server did not start: ${said.lines.join(' / ')}`);
    child.kill('SIGTERM');
  }
}

export function findChromium() {
  if (process.env.SB_CHROMIUM) return process.env.SB_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (or set SB_CHROMIUM)');
}

// Headless Chromium with a fresh profile and its remote-debugging port; resolves with a
// connection to its first page. `cores` ("0", "0,1") holds all its processes to those cores.
export async function startChromium({ width = 844, height = 390, cores = '' } = {}) {
  const profile = tempDir('sb-chromium-');
  const args = ['--headless=new', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
                '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
                '--autoplay-policy=no-user-gesture-required',
                `--user-data-dir=${profile}`, '--remote-debugging-port=0',
                `--window-size=${width},${height}`, 'about:blank'];
  // Chromium's sandbox cannot start as root; the project's users are not root.
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const lines = new Lines();
  const [program, all] = cores ? ['taskset', ['-c', cores, findChromium(), ...args]]
                               : [findChromium(), args];
  start('chromium', program, all, { onLine: (l) => lines.push(l) });
  const m = await lines.wait(/DevTools listening on (ws:\/\/\S+)/, 30000, 'Chromium to start');
  const port = new URL(m[1]).port;
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const page = targets.find((t) => t.type === 'page');
  const cdp = await Cdp.connect(page.webSocketDebuggerUrl);
  closers.push(() => cdp.close());
  return cdp;
}

// The room server, the site (its deployment naming the server's WebSocket door) and headless
// Chromium as a phone of `width` x `height` CSS px at `ratio` pixels to a CSS px (its window
// `windowSize`, the phone's size unless given), sent to index.html?`query`. Resolves with the
// server, the page's connection, its console lines and when the page was asked for.
export async function openPhonePage(dir, { width = 844, height = 390, ratio = 1,
                                           windowSize = { width, height }, query = '' } = {}) {
  const server = await startRoomServer(dir);
  const sitePort = await serveSite({ 'deployment.json': server.deployment(server.ws) });
  const cdp = await startChromium(windowSize);
  await cdp.emulatePhone(width, height, ratio);
  const page = await cdp.consoleLines();
  await cdp.send('Page.enable');
  const asked = performance.now();
  await cdp.send('Page.navigate', { url: `http://127.0.0.1:${sitePort}/index.html?${query}` });
  return { server, cdp, page, asked };
}

// A native copy of the game, headless with no voice, joining `room` by name as `name` through
// the room server's UDP door; `args` adds its own (`--bot`, `--seed N`). Its preferences
// (`<tag>-prefs.json`) and cache stay in `dir`; `echo` copies its lines to the test's output.
// Returns its lines.
export function startNativePlayer(dir, server, { tag, name, room, args = [], echo = false }) {
  const deployment = path.join(dir, 'deployment.json');
  fs.writeFileSync(deployment, server.deployment(server.udp));
  const lines = new Lines();
  start(tag, path.join(native, 'apps/snowbound/snowbound'),
        ['--headless', '--name', name, '--join', room, '--no-voice', ...args,
         '--deployment', deployment, '--prefs', path.join(dir, `${tag}-prefs.json`)],
        { onLine: (l) => lines.push(l), echo,
          env: { SNOWBOUND_CACHE_DIR: path.join(dir, 'cache') } });
  return lines;
}

// One page's remote-debugging connection.
export class Cdp {
  static connect(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { perMessageDeflate: false });
      ws.on('open', () => resolve(new Cdp(ws)));
      ws.on('error', reject);
    });
  }
  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.pending = new Map();
    this.listeners = [];
    ws.on('message', (raw) => {
      const m = JSON.parse(raw.toString());
      if (m.id && this.pending.has(m.id)) {
        const { resolve, reject, method } = this.pending.get(m.id);
        this.pending.delete(m.id);
        if (m.error) reject(new Error(`${method}: ${m.error.message}`));
        else resolve(m.result);
      } else if (m.method) {
        for (const l of this.listeners) l(m.method, m.params);
      }
    });
  }
  send(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }
  on(fn) { this.listeners.push(fn); }
  close() { return new Promise((r) => { this.ws.once('close', r); this.ws.close(); }); }

  // A phone's screen: its size in CSS pixels, its pixels to a CSS pixel, touch, and a mobile
  // viewport.
  async emulatePhone(width, height, deviceScaleFactor = 1) {
    await this.send('Emulation.setDeviceMetricsOverride',
                    { width, height, deviceScaleFactor, mobile: true });
    await this.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  }
  // The page's console lines (the game's standard output and error).
  async consoleLines() {
    const lines = new Lines();
    this.on((method, p) => {
      if (method === 'Runtime.consoleAPICalled')
        lines.push(p.args.map((a) => a.value ?? a.description ?? '').join(' '));
      else if (method === 'Runtime.exceptionThrown')
        lines.push('exception: ' + (p.exceptionDetails.exception?.description ??
                                    p.exceptionDetails.text));
    });
    await this.send('Runtime.enable');
    return lines;
  }
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', { expression, returnByValue: true,
                                                   awaitPromise: true });
    if (r.exceptionDetails) throw new Error(`evaluate ${expression}: ${r.exceptionDetails.text}`);
    return r.result.value;
  }
  async screenshot(file) {
    const r = await this.send('Page.captureScreenshot', { format: 'png' });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(r.data, 'base64'));
    return file;
  }
  // A finger: `points` is a list of {x, y, id} in CSS pixels.
  touch(type, points) {
    return this.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: p.id ?? 0, radiusX: 4,
                                              radiusY: 4, force: 1 })) });
  }
  async tap(x, y) {
    await this.touch('touchStart', [{ x, y }]);
    await sleep(80);
    await this.touch('touchEnd', []);
  }
}

// The controls the game's UI shows now, as it reports them to the page: [{name, x, y, w, h}]
// in CSS pixels (the canvas's menus and, while playing, the touch controls).
export async function controls(cdp) {
  return JSON.parse(await cdp.evaluate('Module.sbControls || "[]"'));
}

// Taps the middle of the control of that name; fails when the screen does not show it.
export async function tapControl(cdp, name, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const c = (await controls(cdp)).find((r) => r.name === name);
    if (c) return cdp.tap(c.x + c.w / 2, c.y + c.h / 2);
    if (Date.now() > end) throw new Error(`no control "${name}" on the screen`);
    await sleep(200);
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs a test's `main`; the processes and folders it made go when it ends. A failure is logged
// (then `onFailure`, which may log more), keeps the screenshots and exits with 1.
export function runTest(main, onFailure = () => {}) {
  main().then(() => cleanup(), async (e) => {
    log(`FAILED: ${e.message}`);
    onFailure();
    await cleanup(true);
    process.exit(1);
  });
}

// Fails the test when the page threw: its console lines `lines` hold an "exception:" line.
export function expectNoPageException(lines) {
  const thrown = lines.find((l) => l.startsWith('exception:'));
  if (thrown) throw new Error(`the page threw: ${thrown}`);
}

// The page's code that draws the PNG `file` into a 2D context `g` of a canvas of its size,
// the picture in `img`: what the picture readings below start with, inside an async function.
function drawnPicture(file) {
  const data = fs.readFileSync(file).toString('base64');
  return `const img = new Image();
    img.src = 'data:image/png;base64,${data}';
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);`;
}

// Mean brightness and the spread of colours of a PNG's pixels, from Chromium itself (no
// image library needed here): `cdp` draws the file into a canvas of a blank page of its own.
export async function pictureStats(cdp, file) {
  return cdp.evaluate(`(async () => {
    ${drawnPicture(file)}
    const px = g.getImageData(0, 0, img.width, img.height).data;
    let sum = 0; const colours = new Set();
    for (let i = 0; i < px.length; i += 4) {
      sum += (px[i] + px[i + 1] + px[i + 2]) / 3;
      colours.add((px[i] >> 4) << 8 | (px[i + 1] >> 4) << 4 | (px[i + 2] >> 4));
    }
    return { width: img.width, height: img.height, mean: sum / (px.length / 4),
             colours: colours.size };
  })()`);
}

// The mean brightness of a PNG around each point ({x, y}, a square of `size` pixels a side,
// 9 unless told), from Chromium.
export async function brightnessAt(cdp, file, points, size = 9) {
  return cdp.evaluate(`(async () => {
    ${drawnPicture(file)}
    return ${JSON.stringify(points)}.map((p) => {
      const half = ${size} >> 1;
      const px = g.getImageData(Math.round(p.x) - half, Math.round(p.y) - half, ${size}, ${size}).data;
      let sum = 0;
      for (let i = 0; i < px.length; i += 4) sum += (px[i] + px[i + 1] + px[i + 2]) / 3;
      return sum / (px.length / 4);
    });
  })()`);
}

// The mean difference of two PNGs of one size, per channel (0 to 255), over the whole picture
// or the rectangle `area` ({x, y, w, h}), from Chromium.
export async function pictureDifference(cdp, a, b, area = null) {
  const read = (file) => `(async () => {
      ${drawnPicture(file)}
      const r = ${JSON.stringify(area)} || { x: 0, y: 0, w: img.width, h: img.height };
      return g.getImageData(r.x, r.y, r.w, r.h).data;
    })()`;
  return cdp.evaluate(`(async () => {
    const [pa, pb] = [await ${read(a)}, await ${read(b)}];
    if (pa.length !== pb.length) return 255;
    let sum = 0;
    for (let i = 0; i < pa.length; i += 4)
      sum += Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) +
             Math.abs(pa[i + 2] - pb[i + 2]);
    return sum / (pa.length / 4 * 3);
  })()`);
}
