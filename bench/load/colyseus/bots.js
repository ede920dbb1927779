// Load against the Colyseus relay: K rooms of 8 bots with the game's traffic mix (per player
// sync at 10 Hz and 5 calls a second; two speakers per room sending 60-byte frames every
// 20 ms). The parent forks bot workers, samples the server's CPU and memory and prints one
// row per K in the columns of sb_load.
const { fork } = require("child_process");
const fs = require("fs");
const { performance } = require("perf_hooks");

const now = () => performance.timeOrigin + performance.now();

if (process.argv[2] === "worker") {
  const { Client } = require("colyseus.js");
  const [, , , port, firstRoom, rooms] = process.argv;
  const client = new Client(`ws://127.0.0.1:${port}`);
  const lat = [];
  let received = 0, sent = 0;
  const bots = [];
  const on = (room) => {
    room.onMessage("*", (type, message) => {
      received++;
      if (type === "rpc") lat.push(now() - message[0]);
      else if (type === "voice") lat.push(now() - new DataView(message.buffer, message.byteOffset).getFloat64(0, true));
    });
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
    for (const b of bots) {
      const phase = b.seat * 13;
      setTimeout(() => {
        setInterval(() => { b.room.send("sync", [x += 0.1, 0, 0, 0, 0, 0, 1]); sent++; }, 100);
        setInterval(() => { b.room.send("rpc", [now(), "SyncBody", x, 1, 25]); sent++; }, 200);
        if (b.seat < 2)
          setInterval(() => {
            const frame = new Uint8Array(60);
            new DataView(frame.buffer).setFloat64(0, now(), true);
            b.room.send("voice", frame);
            sent++;
          }, 20);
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
  const [, , serverPid, port, secondsArg, ...steps] = process.argv;
  const seconds = Number(secondsArg);
  const tck = 100;  // clock ticks per second of /proc on Linux
  const cpu = () => {
    const s = fs.readFileSync(`/proc/${serverPid}/stat`, "utf8");
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) / tck;
  };
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${serverPid}/status`, "utf8"))[1]) * 1024;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const workers = [];
  const ask = (w) => new Promise((r) => { w.once("message", r); w.send({ take: true }); });
  (async () => {
    const baseRss = rss();
    console.log(`colyseus server pid ${serverPid} on 127.0.0.1:${port}, idle RSS ${(baseRss / 1e6).toFixed(1)} MB`);
    console.log(" rooms  players    relayed/s       sent/s    p50 ms    p99 ms    CPU%/1k plr   mem KB/plr   loss %");
    let have = 0;
    for (const k of steps.map(Number)) {
      const add = k - have;
      const per = 8;  // rooms per worker process
      let joined = true;
      for (let r = have; r < k && joined; r += per) {
        const w = fork(__filename, ["worker", port, String(r), String(Math.min(per, k - r))]);
        joined = await new Promise((res) => { w.once("message", () => res(true)); w.once("exit", () => res(false)); });
        workers.push(w);
      }
      if (!joined) { console.log(`${String(k).padStart(6)}: bots could not all join; the server is saturated`); break; }
      have = k;
      await sleep(1000);
      for (const w of workers) await ask(w);
      const c0 = cpu(), t0 = now();
      await sleep(seconds * 1000);
      const parts = await Promise.all(workers.map(ask));
      const dt = (now() - t0) / 1000, used = cpu() - c0;
      const lat = [].concat(...parts.map((p) => p.lat)).sort((a, b) => a - b);
      const rx = parts.reduce((a, p) => a + p.received, 0), tx = parts.reduce((a, p) => a + p.sent, 0);
      const players = k * 8;
      const expected = tx * 7;  // every message goes to the room's 7 others
      const loss = expected > 0 ? Math.max(0, 100 * (1 - rx / expected)) : 0;
      const pct = (p) => (lat.length ? lat[Math.floor(p * (lat.length - 1))] : 0);
      const row = [k, players, rx / dt, tx / dt, pct(0.5), pct(0.99), (100 * used / dt * 1000) / players,
                   (rss() - baseRss) / players / 1024, loss];
      console.log(`${String(row[0]).padStart(6)} ${String(row[1]).padStart(8)} ${row[2].toFixed(0).padStart(12)} ${row[3].toFixed(0).padStart(12)} ${row[4].toFixed(2).padStart(9)} ${row[5].toFixed(2).padStart(9)} ${row[6].toFixed(1).padStart(14)} ${row[7].toFixed(1).padStart(12)} ${row[8].toFixed(2).padStart(8)}`);
      if (add < 0 || row[5] > 50 || loss > 5) { console.log(`stopping: latency or loss broke at ${players} players`); break; }
    }
    for (const w of workers) w.kill();
    process.exit(0);
  })();
}
