// Remote calls: sent through the room (or run here alone outside one), and run on arrival on
// the object their network id names, by the handler of its name.
#include "service/client/network_client.h"

namespace sb {

using namespace proto;

bool NetworkClient::Deliver(GameObject& obj, const std::string& method, const Args& args) {
  bool named = false;
  for (auto& c : obj.components())
    if (!c->destroyed())
      for (auto& h : c->handlers()) named |= h.name == method;
  if (!named) {
    world_.log().Error("network: '" + obj.name() + "' has no handler for remote call '" + method +
                       "'");
    return false;
  }
  obj.SendMessage(method, args);
  return true;
}

void NetworkClient::Execute(int32_t viewId, const std::string& method, const Args& args) {
  NetworkIdentity* id = FindIdentity(viewId);
  if (!id) {
    world_.log().Error("network: remote call '" + method + "' for unknown object " +
                       std::to_string(viewId) + " dropped");
    return;
  }
  Deliver(id->gameObject(), method, args);
}

bool NetworkClient::RPC(NetworkIdentity& target, std::string_view method, RpcTarget group,
                        const Args& args) {
  std::string name(method);
  if (!client_.inRoom()) {
    // Without a room the call is this client's alone, as for an object of its own.
    Execute(target.viewId, name, args);
    return true;
  }
  if (target.viewId <= 0) {
    world_.log().Error("network: remote call '" + name + "' on '" + target.gameObject().name() +
                       "', which has no network id");
    return false;
  }
  RpcGroup g = group == RpcTarget::All ? RpcGroup::All : RpcGroup::AllBufferedViaServer;
  if (!client_.SendRpc(target.viewId, name, g, args)) {
    Refused("remote call '" + name + "' not sent");
    return false;
  }
  // The sender runs it inside the send; it was queued first so that calls its handler makes
  // reach the others after it.
  if (g == RpcGroup::All) Deliver(target.gameObject(), name, args);
  return true;
}

void NetworkClient::On(const RpcEvent& m) {
  Execute(m.viewId, m.method, m.args);
}

// Unordered with the reliable stream: it may come before the object it is for exists here,
// and the next one replaces it anyway.
void NetworkClient::On(const RpcLatestEvent& m) {
  if (FindIdentity(m.viewId)) Execute(m.viewId, m.method, m.args);
}

}  // namespace sb
