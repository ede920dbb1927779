// Load against the Colyseus relay: K rooms of 8 bots with the mix sb_load prints (--print-mix):
// per player the avatar's sync, the look target, animation calls; the master also syncs the
// monsters; two speakers per room send voice frames. The parent forks bot workers, samples
// the server's CPU (user and kernel) and memory and prints one row in the columns of sb_load.
// With MODE batched (relay-server.js batched), what a bot sends in one turn of its loop goes as
// one "b" message, and what it receives comes as such lists.
// Usage: node bots.js SERVER_PID PORT SECONDS MIX_JSON ROOMS [each|batched]
const { fork } = require("child_process");
const fs = require("fs");
const { performance } = require("perf_hooks");

const now = () => performance.timeOrigin + performance.now();

if (process.argv[2] === "worker") {
  const { Client } = require("colyseus.js");
  const [, , , port, firstRoom, rooms, mixText, mode] = process.argv;
  const batched = mode === "batched";
  const mix = JSON.parse(mixText);
  const client = new Client(`ws://127.0.0.1:${port}`);
  const lat = [];
  let received = 0, sent = 0;
  const bots = [];
  const take = (type, message) => {
    received++;
    if (type === "look" || type === "anim") lat.push(now() - message[0]);
    else if (type === "voice") lat.push(now() - new DataView(message.buffer, message.byteOffset).getFloat64(0, true));
  };
  const on = (room) => {
    room.onMessage("*", (type, message) => {
      if (type === "b") for (const [t, m] of message) take(t, m);
      else take(type, message);
    });
  };
  // One send per message, or what a bot sends in one turn of its loop as one list.
  const send = (b, type, message) => {
    if (!batched) return b.room.send(type, message);
    if (!b.out) {
      b.out = [];
      setImmediate(() => { b.room.send("b", b.out); b.out = null; });
    }
    b.out.push([type, message]);
  };
  (async () => {
    for (let r = 0; r < Number(rooms); r++) {
      const first = await client.create("relay", { name: `load ${Number(firstRoom) + r}` });
      on(first);
      bots.push({ room: first, seat: 0 });
      for (let seat = 1; seat < 8; seat++) {
        const room = await client.joinById(first.roomId);
        on(room);
        bots.push({ room, seat });
      }
    }
    process.send({ ready: true });
    let x = 0;
    const every = (hz, f) => { if (hz > 0) setInterval(f, 1000 / hz); };
    for (const b of bots) {
      const phase = b.seat * 13;
      setTimeout(() => {
        // The master's sync carries the monsters too: seven numbers an entry, as ours.
        const entries = 1 + (b.seat === 0 ? mix.monsters : 0);
        every(mix.sync_hz, () => { send(b, "sync", new Array(7 * entries).fill(x += 0.1)); sent++; });
        every(mix.look_hz, () => { send(b, "look", [now(), x, 1, 25]); sent++; });
        every(mix.anim_hz, () => { send(b, "anim", [now(), 0]); sent++; });
        if (b.seat < 2)
          every(mix.voice_hz, () => {
            const frame = new Uint8Array(mix.voice_bytes);
            new DataView(frame.buffer).setFloat64(0, now(), true);
            send(b, "voice", frame);
            sent++;
          });
      }, phase);
    }
    process.on("message", (m) => {
      if (m.take) {
        process.send({ lat: lat.splice(0), received, sent });
        received = 0;
        sent = 0;
      }
    });
  })().catch((e) => { console.error("worker:", e.message); process.exit(1); });
} else {
  const [, , serverPid, port, secondsArg, mixText, roomsArg, modeArg] = process.argv;
  const mode = modeArg || "each";
  const seconds = Number(secondsArg);
  const k = Number(roomsArg);
  const tck = 100;  // clock ticks per second of /proc on Linux
  const cpu = () => {
    const s = fs.readFileSync(`/proc/${serverPid}/stat`, "utf8");
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return { user: Number(f[11]) / tck, kernel: Number(f[12]) / tck };
  };
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${serverPid}/status`, "utf8"))[1]) * 1024;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const workers = [];
  const ask = (w) => new Promise((r) => { w.once("message", r); w.send({ take: true }); });
  (async () => {
    const baseRss = rss();
    const per = 8;  // rooms per worker process
    let joined = true;
    for (let r = 0; r < k && joined; r += per) {
      const w = fork(__filename, ["worker", port, String(r), String(Math.min(per, k - r)), mixText, mode]);
      joined = await new Promise((res) => { w.once("message", () => res(true)); w.once("exit", () => res(false)); });
      workers.push(w);
    }
    if (!joined) {
      console.log(`${String(k).padStart(6)}: bots could not all join; the server is saturated`);
    } else {
      await sleep(2000);
      for (const w of workers) await ask(w);
      const c0 = cpu(), t0 = now();
      await sleep(seconds * 1000);
      const parts = await Promise.all(workers.map(ask));
      const c1 = cpu();
      const dt = (now() - t0) / 1000, user = c1.user - c0.user, kernel = c1.kernel - c0.kernel;
      const used = user + kernel;
      const lat = [].concat(...parts.map((p) => p.lat)).sort((a, b) => a - b);
      const rx = parts.reduce((a, p) => a + p.received, 0), tx = parts.reduce((a, p) => a + p.sent, 0);
      const players = k * 8;
      const expected = tx * 7;  // every message goes to the room's 7 others
      const loss = expected > 0 ? Math.max(0, 100 * (1 - rx / expected)) : 0;
      const pct = (p) => (lat.length ? lat[Math.floor(p * (lat.length - 1))] : 0);
      const corePct = (100 * used) / dt;
      console.log(`${String(k).padStart(6)} ${String(players).padStart(7)} ${(rx / dt).toFixed(0).padStart(10)} ${pct(0.5).toFixed(2).padStart(7)} ${pct(0.99).toFixed(2).padStart(7)} ${corePct.toFixed(1).padStart(7)} ${(corePct > 0 ? (players * 100) / corePct : 0).toFixed(0).padStart(8)} ${"-".padStart(8)} ${"-".padStart(8)} ${"-".padStart(8)} ${"-".padStart(8)} ${loss.toFixed(3).padStart(7)} ${((1e6 * used) / dt / players).toFixed(1).padStart(9)} ${(used > 0 ? (100 * kernel) / used : 0).toFixed(1).padStart(8)}`);
      console.log(`       server memory ${((rss() - baseRss) / players / 1024).toFixed(2)} KB per player`);
    }
    for (const w of workers) w.kill();
    process.exit(0);
  })();
}
