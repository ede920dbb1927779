// The WebSocket client of the browser build: the page's own WebSocket, through emscripten.
// Its callbacks run between frames on the page's one thread and queue what they bring for Poll.
#include <emscripten/websocket.h>

#include <cstring>

#include "service/transport/websocket.h"

namespace sb::net {
namespace {

class PageWebSocketClient : public ClientTransport {
 public:
  explicit PageWebSocketClient(const WebSocketOptions& o) : options_(o) {}
  ~PageWebSocketClient() override { Close(); }

  bool Connect(const std::string& host, uint16_t port, std::string* error) override {
    Close();
    arrived_.clear();  // the old connection's, not the new one's (a client sent elsewhere)
    if (!emscripten_websocket_is_supported()) {
      if (error) *error = "this browser has no WebSocket";
      return false;
    }
    // An IPv6 literal goes in brackets in an address.
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    url_ = "ws://" + name + ":" + std::to_string(port) + "/";
    EmscriptenWebSocketCreateAttributes attrs;
    emscripten_websocket_init_create_attributes(&attrs);
    attrs.url = url_.c_str();
    attrs.protocols = nullptr;
    attrs.createOnMainThread = EM_TRUE;
    socket_ = emscripten_websocket_new(&attrs);
    // Errors come back as zero or negative, but the other methods test only for nonzero, so a
    // failure is stored as 0. Success here means only that the attempt has begun: OnOpen reports
    // the connection itself.
    if (socket_ <= 0) {
      socket_ = 0;
      if (error) *error = "cannot open " + url_;
      return false;
    }
    emscripten_websocket_set_onopen_callback(socket_, this, &PageWebSocketClient::OnOpen);
    emscripten_websocket_set_onmessage_callback(socket_, this, &PageWebSocketClient::OnMessage);
    emscripten_websocket_set_onclose_callback(socket_, this, &PageWebSocketClient::OnClose);
    emscripten_websocket_set_onerror_callback(socket_, this, &PageWebSocketClient::OnError);
    return true;
  }

  void Disconnect() override {
    if (socket_) emscripten_websocket_close(socket_, kQuitCloseCode, "bye");
  }

  void Poll(std::vector<TransportEvent>& out) override {
    for (TransportEvent& e : arrived_) out.push_back(std::move(e));
    arrived_.clear();
  }

  void Send(Channel channel, const uint8_t* data, std::size_t size) override {
    if (!open_) return;
    // The buffer is reused between sends. A 3-byte payload makes a 4-byte frame, and an empty one
    // sends the channel byte alone.
    frame_.resize(size + 1);
    frame_[0] = static_cast<uint8_t>(channel);
    if (size) std::memcpy(frame_.data() + 1, data, size);
    emscripten_websocket_send_binary(socket_, frame_.data(), uint32_t(frame_.size()));
  }

  void Flush() override {}  // the page sends at once

 private:
  void Close() {
    if (!socket_) return;
    emscripten_websocket_close(socket_, kQuitCloseCode, "bye");
    emscripten_websocket_delete(socket_);
    socket_ = 0;
    open_ = false;
  }

  void Ended(bool byPeer) {
    // An error and a close can both arrive for one failure. The first clears socket_, so the
    // second stops here and only one Disconnected event is queued.
    if (!socket_) return;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Disconnected;
    e.address = url_;
    e.closedByPeer = byPeer;
    arrived_.push_back(std::move(e));
    emscripten_websocket_delete(socket_);
    socket_ = 0;
    open_ = false;
  }

  static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* self) {
    auto* c = static_cast<PageWebSocketClient*>(self);
    c->open_ = true;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Connected;
    e.address = c->url_;
    c->arrived_.push_back(std::move(e));
    return EM_TRUE;
  }

  static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* m, void* self) {
    auto* c = static_cast<PageWebSocketClient*>(self);
    // The empty check must precede the read of the channel byte, which also has to be in range
    // before the cast.
    if (m->isText || m->numBytes == 0 || m->data[0] >= proto::kChannelCount) return EM_TRUE;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Received;
    e.channel = static_cast<Channel>(m->data[0]);
    // The limit counts the payload without the channel byte: at a limit of 1000, a 1001-byte
    // message passes, and one of 1002 arrives with no data and refusedBytes 1001.
    if (m->numBytes - 1 > c->options_.maxPacketBytes)
      e.refusedBytes = m->numBytes - 1;
    else
      e.data.assign(m->data + 1, m->data + m->numBytes);
    c->arrived_.push_back(std::move(e));
    return EM_TRUE;
  }

  static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* ev, void* self) {
    static_cast<PageWebSocketClient*>(self)->Ended(ev->wasClean && ev->code == kQuitCloseCode);
    return EM_TRUE;
  }

  static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void* self) {
    static_cast<PageWebSocketClient*>(self)->Ended(false);
    return EM_TRUE;
  }

  WebSocketOptions options_;
  EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
  bool open_ = false;
  std::string url_;
  std::vector<uint8_t> frame_;
  std::vector<TransportEvent> arrived_;
};

}  // namespace

std::unique_ptr<ClientTransport> CreateWebSocketClient(const WebSocketOptions& options) {
  return std::make_unique<PageWebSocketClient>(options);
}

}  // namespace sb::net
