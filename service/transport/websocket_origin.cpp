// Which pages may open the room server's WebSocket door.
#include <algorithm>

#include "service/transport/websocket.h"

namespace sb::net {
namespace {

// "name:port" or "[v6]:port" without the port.
std::string HostName(const std::string& hostPort) {
  if (!hostPort.empty() && hostPort[0] == '[') {
    const auto close = hostPort.find(']');
    return close == std::string::npos ? hostPort : hostPort.substr(0, close + 1);
  }
  const auto colon = hostPort.rfind(':');
  return colon == std::string::npos ? hostPort : hostPort.substr(0, colon);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

}  // namespace

bool WebSocketOriginAllowed(const std::vector<std::string>& allowed, const std::string& origin,
                            const std::string& host) {
  if (!allowed.empty()) return std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
  if (origin.empty()) return true;  // not a page: a program of its own
  std::string rest;
  for (const char* scheme : {"http://", "https://"})
    if (origin.rfind(scheme, 0) == 0) rest = origin.substr(std::char_traits<char>::length(scheme));
  if (rest.empty() || rest.find('/') != std::string::npos) return false;  // "null", file pages
  const std::string want = Lower(HostName(host));
  return !want.empty() && Lower(HostName(rest)) == want;
}

}  // namespace sb::net
