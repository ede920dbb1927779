// What tests that play the real client against the real server process share: deployment
// settings naming the server on 127.0.0.1 (four regions, each with its own application ids),
// the server's settings listing the same applications on a free port, and the lobby's panel
// and buttons in a client's world.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/deployment.h"
#include "net/lobby.h"
#include "platform/core.h"
#include "platform/ui.h"

namespace sb::test {

// The deployment a client uses to reach the server listening on `port`.
inline DeploymentSettings UdpDeployment(uint16_t port) {
  DeploymentSettings d;
  for (int i = 0; i < 4; ++i)
    d.regions[i] = {i == 0 ? "us" : "eu",
                    std::to_string(i + 1) + "0000000-0000-4000-8000-000000000000",
                    std::to_string(i + 5) + "0000000-0000-4000-8000-000000000000"};
  d.port = port;
  d.introVideoUrl = "https://example.org/intro";
  return d;
}

// The server's settings: loopback, a free port, the deployment's applications.
inline std::string UdpServerSettings() {
  std::string apps;
  for (const RegionEntry& r : UdpDeployment(0).regions)
    apps += std::string(apps.empty() ? "" : ",") + R"({"region": ")" + r.region +
            R"(", "realtime": ")" + r.realtimeId + R"(", "voice": ")" + r.voiceId + R"("})";
  return R"({"listen": {"address": "127.0.0.1", "port": 0}, "applications": [)" + apps + "]}";
}

// The lobby's panel in `w`; throws where the world has none.
inline LobbyMainPanel& LobbyOf(World& w) {
  for (GameObject* r : w.Roots())
    if (auto* l = r->GetComponent<LobbyMainPanel>()) return *l;
  throw std::runtime_error("no lobby");
}

// The button at `path` below the lobby's object.
inline Button& ButtonOf(LobbyMainPanel& l, std::string_view path) {
  return *l.lobbyObject->transform().Find(path)->gameObject().GetComponent<Button>();
}

}  // namespace sb::test
