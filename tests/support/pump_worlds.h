// Stepping client worlds against a real server at about the real clock, for tests whose clients
// talk to a server process or a transport's own threads.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace sb::test {

// Steps the world of each of `clients` (anything with a `world` pointer) by 10 ms, with a
// 2 ms pause, until `done` holds or `seconds` have passed; whether it held.
template <class C>
bool PumpWorlds(const std::vector<C*>& clients, const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (C* c : clients) c->world->Step(0.01);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace sb::test
