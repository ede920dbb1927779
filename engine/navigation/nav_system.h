// The navigation of one World: its baked mesh, the crowd of agents walking it, and queries.
#pragma once

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cstdint>
#include <map>
#include <memory>

#include "engine/navigation/bake.h"
#include "platform/core.h"
#include "platform/navigation.h"

namespace sb {

// Gives the system its way into the agent's fields. SetTarget writes all three together so that
// they agree: the point asked for, its place on the mesh, and whether there is one.
struct NavigationAccess {
  static void SetTarget(NavMeshAgent& a, Vec3 destination, Vec3 target, bool has) {
    a.destination_ = destination;
    a.target_ = target;
    a.hasDestination_ = has;
  }
  static Vec3 Target(const NavMeshAgent& a) { return a.target_; }
  static void SetVelocity(NavMeshAgent& a, Vec3 v) { a.velocity_ = v; }
};

namespace nav {

// The system's side of one registered agent, whose navigationHandle points back here. It survives
// a new bake; only its place in the crowd is lost.
struct AgentRec {
  NavMeshAgent* agent = nullptr;
  uint64_t serial = 0;
  int idx = -1;  // in the crowd, -1 while not on the mesh
  Vec3 written;  // the object's position as this system last left it
  // The isStopped value last acted on; a difference from the agent's own marks the moment of
  // stopping or resuming.
  bool stopped = false;
  // A path still to be asked of the crowd, held until the agent is placed and not stopped.
  bool requestPending = false;
  bool complainedOffMesh = false;
  dtCrowdAgentParams params{};
};

class NavigationSystem : public WorldSystem {
 public:
  NavigationSystem(World& world, const NavigationSettings& settings);
  ~NavigationSystem() override;

  static NavigationSystem* Of(const World& w) { return w.GetSystem<NavigationSystem>(); }

  bool Bake();
  bool EnsureMesh();
  bool hasMesh() const { return mesh_ != nullptr; }
  const NavMeshBakeReport& lastBake() const { return report_; }

  void AddAgent(NavMeshAgent& a);
  void RemoveAgent(NavMeshAgent& a);
  bool SetDestination(NavMeshAgent& a, Vec3 target);
  void ResetPath(NavMeshAgent& a);
  bool Warp(NavMeshAgent& a, Vec3 position);
  bool OnMesh(const NavMeshAgent& a) const;

  bool Nearest(Vec3 p, Vec3 halfExtents, dtPolyRef* ref, Vec3* point) const;
  // Searches wider and wider boxes around `p`, up to `maxDistance` away.
  bool NearestWithin(Vec3 p, float maxDistance, dtPolyRef* ref, Vec3* point) const;
  bool Path(Vec3 from, Vec3 to, std::vector<Vec3>* corners);

  void OnFixedStep(float dt) override;
  void OnSceneUnload() override;
  void OnEndOfFrame() override;

 private:
  // Unchecked: it relies on AddAgent alone setting the handle, and on the handle being cleared
  // before its record is freed. Null for an unregistered agent.
  AgentRec* RecOf(const NavMeshAgent& a) const {
    return static_cast<AgentRec*>(a.navigationHandle);
  }
  void PlaceInCrowd(AgentRec& r);
  void LeaveCrowd(AgentRec& r);
  void RequestMove(AgentRec& r);
  dtCrowdAgentParams ParamsOf(const NavMeshAgent& a) const;
  void ResetCrowd();

  World& world_;
  NavigationSettings settings_;
  // Owned here. Outside Bake these three are either all set or all null, so testing one is enough.
  dtNavMesh* mesh_ = nullptr;
  dtNavMeshQuery* query_ = nullptr;
  dtCrowd* crowd_ = nullptr;
  dtQueryFilter filter_;
  NavMeshBakeReport report_;
  bool attempted_ = false;
  bool sceneLoaded_ = false;
  int bakedScene_ = -2;
  uint64_t nextSerial_ = 1;
  // Keyed by a growing serial, so agents are walked in order of registration and not by address.
  std::map<uint64_t, std::unique_ptr<AgentRec>> agents_;
};

}  // namespace nav
}  // namespace sb
