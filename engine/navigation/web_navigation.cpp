// Navigation in the browser build, which has no Recast/Detour (no source package of it can be
// had): the world has no navigation system and no mesh. Every query answers "no mesh" and an
// agent leaves its object alone, as a native world without navigation does; Install says so
// once in the log. Monsters and bots, the mesh's users, run on desktop copies.
#include <cstdlib>
#include <limits>

#include "platform/navigation.h"

namespace sb {

std::filesystem::path NavigationSettings::DefaultCacheDir() {
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".cache" / "snowbound" / "navmesh";
  return "/tmp/snowbound-navmesh";
}

void NavMeshAgent::OnEnable() {}
void NavMeshAgent::OnDisable() {}
void NavMeshAgent::OnDestroy() {}
bool NavMeshAgent::SetDestination(Vec3) {
  return false;
}
void NavMeshAgent::ResetPath() {
  hasDestination_ = false;
}
bool NavMeshAgent::Warp(Vec3) {
  return false;
}
bool NavMeshAgent::isOnNavMesh() const {
  return false;
}
float NavMeshAgent::remainingDistance() const {
  return std::numeric_limits<float>::infinity();
}

void Navigation::Install(World& world, const NavigationSettings&) {
  world.log().Info("navigation: no navigation mesh in the browser build");
}
bool Navigation::Installed(const World&) {
  return false;
}
bool Navigation::Bake(World&) {
  return false;
}
bool Navigation::HasNavMesh(const World&) {
  return false;
}
NavMeshBakeReport Navigation::lastBake(const World&) {
  return {};
}
bool Navigation::SamplePosition(World&, Vec3, NavMeshHit*, float) {
  return false;
}
bool Navigation::CalculatePath(World&, Vec3, Vec3, std::vector<Vec3>*) {
  return false;
}

}  // namespace sb
