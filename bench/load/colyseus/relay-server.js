// A Colyseus relay room for the load comparison: every message goes to the room's others.
const { Server, Room } = require("@colyseus/core");
const { WebSocketTransport } = require("@colyseus/ws-transport");

class Relay extends Room {
  onCreate() {
    this.maxClients = 8;
    this.autoDispose = true;
    this.onMessage("*", (client, type, message) => {
      this.broadcast(type, message, { except: client });
    });
  }
}

const port = Number(process.argv[2] || 2567);
const server = new Server({ transport: new WebSocketTransport() });
server.define("relay", Relay);
server.listen(port, "127.0.0.1").then(() => console.log(`listening on 127.0.0.1:${port}`));
