// A Colyseus relay room for the load comparison: every message goes to the room's others.
// Usage: node relay-server.js PORT [each|batched] [TICK_MS]
//   each: as its users write it, one send per message and recipient, at once.
//   batched: as snowbound-server does, what arrives during a tick is queued per recipient and
//   each recipient gets one send ("b", a list of [type, message]) at the tick's end; a client's
//   "b" carries what it sent in one turn of its loop.
const { Server, Room } = require("@colyseus/core");
const { WebSocketTransport } = require("@colyseus/ws-transport");

const port = Number(process.argv[2] || 2567);
const mode = process.argv[3] || "each";
const tickMs = Number(process.argv[4] || 20);
if (!["each", "batched"].includes(mode)) throw new Error(`relay-server: unknown mode ${mode}`);

class Relay extends Room {
  onCreate() {
    this.maxClients = 8;
    this.autoDispose = true;
    if (mode === "each") {
      this.onMessage("*", (client, type, message) => this.broadcast(type, message, { except: client }));
      return;
    }
    this.outbox = new Map();  // client -> [[type, message], ...] of this tick
    const queue = (from, entry) => {
      for (const c of this.clients) {
        if (c === from) continue;
        let box = this.outbox.get(c);
        if (!box) this.outbox.set(c, (box = []));
        box.push(entry);
      }
    };
    this.onMessage("*", (client, type, message) => {
      if (type === "b" && Array.isArray(message)) {
        for (const e of message) if (Array.isArray(e) && e.length === 2) queue(client, e);
      } else {
        queue(client, [type, message]);
      }
    });
    this.setSimulationInterval(() => {
      for (const [c, box] of this.outbox) if (box.length) c.send("b", box);
      this.outbox.clear();
    }, tickMs);
  }
  onLeave(client) {
    if (this.outbox) this.outbox.delete(client);
  }
}

const server = new Server({ transport: new WebSocketTransport() });
server.define("relay", Relay);
server.listen(port, "127.0.0.1").then(() => console.log(`listening on 127.0.0.1:${port} (${mode}, tick ${tickMs} ms)`));
