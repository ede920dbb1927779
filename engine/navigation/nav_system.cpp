/*
 * Keeps a Detour mesh for one world and walks its agents over it. A bake gathers the scene's
 * triangles, takes tiles from the cache or builds them, then sets up mesh, query and crowd
 * together. Enabled agents get a record, but enter the crowd on a fixed step or a warp; each step
 * pushes agent changes in, advances the crowd and writes positions back to the transforms. Queries
 * and steps with agents bake on first need, and a scene unload bakes again at the end of the
 * frame. The component and static functions at the end look up the world's system and answer with
 * a failure when it has none.
 */
#include "engine/navigation/nav_system.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sb {

// Tries the environment in order of preference; the `*d` test makes a variable set to an empty
// string count as unset. With XDG_CACHE_HOME=/c the result is /c/snowbound/navmesh, while
// SNOWBOUND_CACHE_DIR gets only the last folder added.
std::filesystem::path NavigationSettings::DefaultCacheDir() {
  if (const char* d = std::getenv("SNOWBOUND_CACHE_DIR"); d && *d)
    return std::filesystem::path(d) / "navmesh";
  if (const char* d = std::getenv("XDG_CACHE_HOME"); d && *d)
    return std::filesystem::path(d) / "snowbound" / "navmesh";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::filesystem::path(h) / ".cache" / "snowbound" / "navmesh";
  return std::filesystem::temp_directory_path() / "snowbound-navmesh";
}

namespace nav {

namespace {

Vec3 V(const float* p) {
  return {p[0], p[1], p[2]};
}

// Compares just the fields ParamsOf takes from the agent. Its ranges follow from the radius and
// the rest is constant, so equality here means the whole struct is equal; a new agent-driven
// parameter must be added here too.
bool SameParams(const dtCrowdAgentParams& a, const dtCrowdAgentParams& b) {
  return a.radius == b.radius && a.height == b.height && a.maxAcceleration == b.maxAcceleration &&
         a.maxSpeed == b.maxSpeed;
}

// Brings an angle into [-180, 180). 190 becomes 370, then 10, then -170. fmod keeps the sign of
// its first argument, so -190 gives -10, which is lifted to 350 and ends as 170.
float WrapDegrees(float d) {
  d = std::fmod(d + 180.0f, 360.0f);
  if (d < 0) d += 360.0f;
  return d - 180.0f;
}

}  // namespace

NavigationSystem::NavigationSystem(World& world, const NavigationSettings& settings)
    : world_(world), settings_(settings) {
  // Limits the system's own copy, so the bake, the hash and the crowd all see the same values in
  // range while the caller's settings stay as they were.
  settings_.cellSize = std::max(settings_.cellSize, 0.01f);
  settings_.cellHeight = std::max(settings_.cellHeight, 0.01f);
  settings_.tileCells = std::clamp(settings_.tileCells, 16, 1024);
  settings_.maxAgents = std::clamp(settings_.maxAgents, 1, 4096);
}

NavigationSystem::~NavigationSystem() {
  // Agents can outlive the system, and RecOf casts their handle unchecked, so the handles are
  // cleared before the records go.
  for (auto& [s, r] : agents_) r->agent->navigationHandle = nullptr;
  dtFreeCrowd(crowd_);
  dtFreeNavMeshQuery(query_);
  dtFreeNavMesh(mesh_);
}

// Drops the mesh and what was built on it, users first: crowd and query both point into the mesh.
// The agent records stay with idx -1, so the next fixed step places them in whatever crowd a new
// bake made.
void NavigationSystem::ResetCrowd() {
  for (auto& [s, r] : agents_) r->idx = -1;
  dtFreeCrowd(crowd_);
  crowd_ = nullptr;
  dtFreeNavMeshQuery(query_);
  query_ = nullptr;
  dtFreeNavMesh(mesh_);
  mesh_ = nullptr;
}

// The old mesh goes before the new one is attempted, so a failed bake leaves the world without a
// mesh. True means that mesh, query and crowd are all ready.
bool NavigationSystem::Bake() {
  auto t0 = std::chrono::steady_clock::now();
  Log& log = world_.log();
  // Set ahead of every early return: it keeps EnsureMesh from repeating a failed bake on each step
  // or query.
  attempted_ = true;
  bakedScene_ = world_.sceneNumber();
  ResetCrowd();
  report_ = NavMeshBakeReport{};

  BakeInput in;
  CollectGeometry(world_, settings_, in);
  report_.triangles = in.triangleCount();
  if (in.tris.empty()) {
    log.Info("navigation: the scene has no geometry to walk on");
    return false;
  }
  uint64_t hash = HashInput(in, settings_);

  BakedMesh baked;
  std::string error;
  std::filesystem::path file;
  if (settings_.useCache) {
    std::filesystem::path dir =
        settings_.cacheDir.empty() ? NavigationSettings::DefaultCacheDir() : settings_.cacheDir;
    // The hash in the name gives changed geometry or settings a file of their own. The name takes
    // 8 + 16 + 4 characters and a terminator, 29 of the 40 bytes.
    char name[40];
    std::snprintf(name, sizeof name, "navmesh-%016llx.bin", (unsigned long long)hash);
    file = dir / name;
    // With an error code, a failing file system reads as "no cached file" instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      // The file must load and Detour must accept its tiles. If either fails, mesh_ is still null
      // and the code below bakes afresh.
      if (LoadCache(file, hash, baked, error) && (mesh_ = MakeNavMesh(baked, error)))
        report_.fromCache = true;
      else
        log.Error("navigation: cached mesh " + file.string() + " is unusable (" + error +
                  "), baking it again");
    }
  }
  if (!mesh_) {
    if (!BuildTiles(in, settings_, baked, log)) {
      log.Info("navigation: nothing in the scene is walkable");
      return false;
    }
    mesh_ = MakeNavMesh(baked, error);
    if (!mesh_) {
      log.Error("navigation: the baked mesh was refused: " + error);
      return false;
    }
    // A failed save costs only the next start its shortcut; the mesh just baked stays in use.
    if (settings_.useCache && !SaveCache(file, hash, baked, error))
      log.Error("navigation: the bake is not cached: " + error);
  }

  // The crowd's second argument is the largest agent radius it should expect: an agentRadius of
  // 0.4 gives the floor of 2, 0.6 gives 2.4. If one of the steps fails, ResetCrowd frees the
  // others, so no half-built set remains.
  query_ = dtAllocNavMeshQuery();
  crowd_ = dtAllocCrowd();
  if (!query_ || dtStatusFailed(query_->init(mesh_, 4096)) || !crowd_ ||
      !crowd_->init(settings_.maxAgents, std::max(2.0f, settings_.agentRadius * 4), mesh_)) {
    log.Error("navigation: out of memory setting up the crowd");
    ResetCrowd();
    return false;
  }
  // Slot 0 is the one ParamsOf selects for its agents. The crowd is new after each bake, so its
  // sampling pattern has to be set again here.
  dtObstacleAvoidanceParams oa = *crowd_->getObstacleAvoidanceParams(0);
  oa.adaptiveDivs = 7;
  oa.adaptiveRings = 2;
  oa.adaptiveDepth = 3;
  crowd_->setObstacleAvoidanceParams(0, &oa);

  report_.built = true;
  report_.tiles = int(baked.tiles.size());
  report_.polygons = baked.polygons;
  report_.cacheFile = file;
  report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char line[200];
  std::snprintf(line, sizeof line, "navigation: mesh of %d polygons in %d tiles, %s in %.3f s",
                report_.polygons, report_.tiles, report_.fromCache ? "loaded" : "baked",
                report_.seconds);
  log.Info(line);
  return true;
}

// Bakes lazily, and once: after a failure it keeps answering false until Bake is called directly
// or by a scene unload.
bool NavigationSystem::EnsureMesh() {
  if (!mesh_ && !attempted_) Bake();
  return mesh_ != nullptr;
}

// Detour reports success even when the box holds no polygon, leaving the reference 0, so both are
// tested. `ref` and `point` are written only on success.
bool NavigationSystem::Nearest(Vec3 p, Vec3 half, dtPolyRef* ref, Vec3* point) const {
  if (!query_) return false;
  float c[3] = {p.x, p.y, p.z}, e[3] = {half.x, half.y, half.z}, out[3];
  dtPolyRef r = 0;
  if (dtStatusFailed(query_->findNearestPoly(c, e, &filter_, &r, out)) || !r) return false;
  *ref = r;
  *point = V(out);
  return true;
}

// Starts small so that a near polygon is found cheaply. For a maxDistance of 10 the half sizes are
// 1, 4 and 10, then it gives up. The search is by box and at least agentHeight tall each way, so a
// hit can lie farther off than maxDistance; a caller who needs the true distance must measure it.
bool NavigationSystem::NearestWithin(Vec3 p, float maxDistance, dtPolyRef* ref, Vec3* point) const {
  for (float e = 1.0f;; e *= 4.0f) {
    float h = std::min(e, maxDistance);
    if (Nearest(p, {h, std::max(h, settings_.agentHeight), h}, ref, point)) return true;
    if (e >= maxDistance) return false;
  }
}

// True only when the route reaches the goal's polygon. On a partial route it returns false but
// still fills `corners` with the way to the last polygon reached; when an end has no mesh near it,
// `corners` is left untouched.
bool NavigationSystem::Path(Vec3 from, Vec3 to, std::vector<Vec3>* corners) {
  if (!EnsureMesh()) return false;
  dtPolyRef a, b;
  Vec3 pa, pb;
  if (!NearestWithin(from, 16, &a, &pa) || !NearestWithin(to, 128, &b, &pb)) return false;
  constexpr int kMax = 1024;
  std::vector<dtPolyRef> polys(kMax);
  int n = 0;
  dtStatus st = query_->findPath(a, b, &pa.x, &pb.x, &filter_, polys.data(), &n, kMax);
  if (dtStatusFailed(st) || n == 0) return false;
  // findPath also succeeds when it only got nearer the goal or ran out of room, so its success
  // alone does not prove arrival.
  bool complete = polys[std::size_t(n - 1)] == b && !(st & DT_PARTIAL_RESULT);
  if (corners) {
    corners->clear();
    std::vector<float> pts(std::size_t(kMax) * 3);
    int count = 0;
    Vec3 end = pb;
    // The goal lies outside a partial corridor, so the line is pulled to the point of the last
    // polygon nearest to it.
    if (!complete) {
      float closest[3];
      query_->closestPointOnPoly(polys[std::size_t(n - 1)], &pb.x, closest, nullptr);
      end = V(closest);
    }
    query_->findStraightPath(&pa.x, &end.x, polys.data(), n, pts.data(), nullptr, nullptr, &count,
                             kMax);
    for (int i = 0; i < count; ++i) corners->push_back(V(&pts[std::size_t(i) * 3]));
  }
  return complete;
}

dtCrowdAgentParams NavigationSystem::ParamsOf(const NavMeshAgent& a) const {
  dtCrowdAgentParams p{};
  p.radius = std::max(0.05f, a.radius);
  p.height = std::max(0.1f, a.height);
  p.maxAcceleration = std::max(0.0f, a.acceleration);
  p.maxSpeed = std::max(0.0f, a.speed);
  p.collisionQueryRange = p.radius * 12.0f;
  p.pathOptimizationRange = p.radius * 30.0f;
  p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                  DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
  p.obstacleAvoidanceType = 0;
  p.queryFilterType = 0;
  p.separationWeight = 2.0f;
  return p;
}

// A set handle means the agent is already registered, so a second call does nothing. Placement
// waits for the next fixed step; a destination set before then is kept as a pending request.
void NavigationSystem::AddAgent(NavMeshAgent& a) {
  if (a.navigationHandle) return;
  auto r = std::make_unique<AgentRec>();
  r->agent = &a;
  r->serial = nextSerial_++;
  a.navigationHandle = r.get();
  agents_.emplace(r->serial, std::move(r));
}

// Clears target and velocity too, so an agent enabled again starts without a path. A repeated call
// finds no record and returns.
void NavigationSystem::RemoveAgent(NavMeshAgent& a) {
  AgentRec* r = RecOf(a);
  if (!r) return;
  LeaveCrowd(*r);
  a.navigationHandle = nullptr;
  NavigationAccess::SetTarget(a, {}, {}, false);
  NavigationAccess::SetVelocity(a, {});
  const uint64_t serial = r->serial;  // erase must not read the key from the erased node
  agents_.erase(serial);
}

// The index is cleared even without a crowd, since it means nothing in the next one.
void NavigationSystem::LeaveCrowd(AgentRec& r) {
  if (r.idx >= 0 && crowd_) crowd_->removeAgent(r.idx);
  r.idx = -1;
}

// Snaps the agent's feet to the mesh and adds it there. On failure idx stays -1, so each fixed
// step tries again, but the error is logged once until a placement succeeds.
void NavigationSystem::PlaceInCrowd(AgentRec& r) {
  NavMeshAgent& a = *r.agent;
  Transform& t = a.transform();
  Vec3 feet = t.position() - Vec3{0, a.baseOffset, 0};
  dtPolyRef ref;
  Vec3 pt;
  if (!crowd_ || !NearestWithin(feet, std::max(2.0f, a.radius * 4), &ref, &pt)) {
    if (!r.complainedOffMesh)
      world_.log().Error("navigation: agent '" + a.gameObject().name() +
                         "' is not near the navigation mesh");
    r.complainedOffMesh = true;
    return;
  }
  r.params = ParamsOf(a);
  int idx = crowd_->addAgent(&pt.x, &r.params);
  if (idx < 0) {
    if (!r.complainedOffMesh)
      world_.log().Error("navigation: no room for agent '" + a.gameObject().name() + "' (at most " +
                         std::to_string(settings_.maxAgents) + ")");
    r.complainedOffMesh = true;
    return;
  }
  r.complainedOffMesh = false;
  r.idx = idx;
  t.SetPosition(pt + Vec3{0, a.baseOffset, 0});
  // Read back from the transform, not taken from the sum above, because OnFixedStep compares it
  // for exact equality.
  r.written = t.position();
  r.stopped = a.isStopped;
  // A fresh crowd agent has no target, so a path kept through a warp or a new bake must be
  // requested again.
  if (a.hasPath()) r.requestPending = true;
}

// The flag is cleared first, so a target with no mesh near it is not searched for on every step.
// The polygon is looked up again because the mesh may have been baked anew since the target was
// set.
void NavigationSystem::RequestMove(AgentRec& r) {
  r.requestPending = false;
  if (r.idx < 0 || !r.agent->hasPath()) return;
  dtPolyRef ref;
  Vec3 pt;
  if (!NearestWithin(NavigationAccess::Target(*r.agent), 4, &ref, &pt)) return;
  crowd_->requestMoveTarget(r.idx, ref, &pt.x);
}

// A target that is not finite or has no mesh near it is refused, and the former one stays.
// Otherwise the agent keeps both the point asked for and its place on the mesh, and the crowd
// keeps its path, has the path's end moved, or gets a new request now or later.
bool NavigationSystem::SetDestination(NavMeshAgent& a, Vec3 target) {
  if (!EnsureMesh()) return false;
  dtPolyRef ref;
  Vec3 pt;
  if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z) ||
      !NearestWithin(target, 128, &ref, &pt))
    return false;
  AgentRec* r = RecOf(a);
  // Must be worked out before SetTarget overwrites the old target. The squared limit of 1e-6 is a
  // distance of 0.001.
  bool same = a.hasPath() && (NavigationAccess::Target(a) - pt).SqrLength() < 1e-6f;
  NavigationAccess::SetTarget(a, target, pt, true);
  if (!r) return true;
  if (r->idx >= 0 && !r->stopped && !a.isStopped && !r->requestPending) {
    dtCrowdAgent* ag = crowd_->getEditableAgent(r->idx);
    // With no target in the crowd, as after arriving within stoppingDistance, even the same point
    // needs a new request.
    if (same && ag->targetState != DT_CROWDAGENT_TARGET_NONE) return true;
    // A goal that only crept (a hunted player walking on) moves the end of the current path
    // instead of asking for a new one each frame, which would keep the agent waiting.
    if (ag->targetState == DT_CROWDAGENT_TARGET_VALID && ag->targetRef &&
        dtVdist(ag->targetPos, &pt.x) < 1.0f &&
        ag->corridor.moveTargetPosition(&pt.x, query_, &filter_)) {
      // The corridor may have stopped short of `pt`, so the crowd's target and polygon are taken
      // from where its end really is.
      dtVcopy(ag->targetPos, ag->corridor.getTarget());
      ag->targetRef = ag->corridor.getLastPoly();
      return true;
    }
  }
  // A stopped or unplaced agent keeps the request for the fixed step that finds it moving and in
  // the crowd.
  if (r->idx >= 0 && !r->stopped && !a.isStopped)
    RequestMove(*r);
  else
    r->requestPending = true;
  return true;
}

// Clearing the pending flag matters as much as clearing the crowd's target: a queued request would
// otherwise survive into the next destination.
void NavigationSystem::ResetPath(NavMeshAgent& a) {
  NavigationAccess::SetTarget(a, {}, {}, false);
  AgentRec* r = RecOf(a);
  if (r && r->idx >= 0) crowd_->resetMoveTarget(r->idx);
  if (r) r->requestPending = false;
}

bool NavigationSystem::Warp(NavMeshAgent& a, Vec3 position) {
  if (!EnsureMesh()) return false;
  dtPolyRef ref;
  Vec3 pt;
  if (!NearestWithin(position, 16, &ref, &pt)) return false;
  a.transform().SetPosition(pt + Vec3{0, a.baseOffset, 0});
  // The corridor cannot follow a jump, so the agent is taken out and added anew. Leaving comes
  // first because placing overwrites the index of the old slot. A current path is kept and
  // requested again from the new spot.
  if (AgentRec* r = RecOf(a)) {
    LeaveCrowd(*r);
    PlaceInCrowd(*r);
  }
  return true;
}

// Being on the mesh means having a place in the crowd, so an agent just enabled answers false
// until it is placed.
bool NavigationSystem::OnMesh(const NavMeshAgent& a) const {
  AgentRec* r = RecOf(a);
  return r && r->idx >= 0;
}

// Pushes each agent's changes into the crowd, updates the crowd once for all, then copies the
// results out. Without agents it returns before EnsureMesh, so such a world pays for no bake here.
void NavigationSystem::OnFixedStep(float dt) {
  if (agents_.empty()) return;
  if (!EnsureMesh()) return;
  for (auto& [s, rp] : agents_) {
    AgentRec& r = *rp;
    NavMeshAgent& a = *r.agent;
    if (r.idx < 0) {
      PlaceInCrowd(r);
      if (r.idx < 0) continue;
    } else if (!(a.transform().position() == r.written)) {
      // Put somewhere by its transform: it carries on from there.
      LeaveCrowd(r);
      PlaceInCrowd(r);
      if (r.idx < 0) continue;
    }
    // Rebuilt on each step, so changes to the agent's public fields take effect without a call.
    dtCrowdAgentParams p = ParamsOf(a);
    if (!SameParams(p, r.params)) {
      r.params = p;
      crowd_->updateAgentParameters(r.idx, &r.params);
    }
    // Acts only when isStopped changes. Stopping drops the crowd's target but not the agent's
    // path, which is how resuming can ask for it again.
    if (a.isStopped != r.stopped) {
      r.stopped = a.isStopped;
      if (r.stopped)
        crowd_->resetMoveTarget(r.idx);
      else
        r.requestPending = a.hasPath();
    }
    if (r.requestPending && !r.stopped) RequestMove(r);
    // Dropping the target alone would let the agent coast to a halt; zeroing its velocities stops
    // it at once.
    if (r.stopped) {
      dtCrowdAgent* ag = crowd_->getEditableAgent(r.idx);
      dtVset(ag->vel, 0, 0, 0);
      dtVset(ag->nvel, 0, 0, 0);
      dtVset(ag->dvel, 0, 0, 0);
    }
  }
  crowd_->update(dt, nullptr);
  for (auto& [s, rp] : agents_) {
    AgentRec& r = *rp;
    if (r.idx < 0) continue;
    NavMeshAgent& a = *r.agent;
    dtCrowdAgent* ag = crowd_->getEditableAgent(r.idx);
    // The update may have given a stopped agent a new velocity, for instance to keep it apart from
    // others.
    if (r.stopped) dtVset(ag->vel, 0, 0, 0);
    Vec3 np = V(ag->npos);
    Vec3 vel = V(ag->vel);
    Transform& t = a.transform();
    t.SetPosition(np + Vec3{0, a.baseOffset, 0});
    r.written = t.position();
    NavigationAccess::SetVelocity(a, vel);
    // Below a speed of 0.1 (0.01 squared) the direction is too unsteady to face.
    if (a.updateRotation && vel.x * vel.x + vel.z * vel.z > 0.01f) {
      // Yaw 0 faces +z and 90 faces +x, hence x before z. From 350 to a wanted 10 the difference
      // of -340 wraps to 20, the short way round; at an angularSpeed of 120 and a dt of 0.02 the
      // step turns 2.4 of it.
      float want = std::atan2(vel.x, vel.z) * kRad2Deg;
      float cur = t.eulerAngles().y;
      float turn = std::clamp(WrapDegrees(want - cur), -a.angularSpeed * dt, a.angularSpeed * dt);
      t.SetRotation(Quat::Euler(0, cur + turn, 0));
    }
    // Close enough in a straight line: the crowd's target is dropped so the agent brakes, while
    // hasPath stays true. The state test keeps this from repeating on later steps.
    if (a.hasPath() && a.stoppingDistance > 0 &&
        Distance(np, NavigationAccess::Target(a)) <= a.stoppingDistance &&
        ag->targetState != DT_CROWDAGENT_TARGET_NONE)
      crowd_->resetMoveTarget(r.idx);
  }
}

// Only notes the unload, so several in one frame lead to a single bake in OnEndOfFrame.
void NavigationSystem::OnSceneUnload() {
  sceneLoaded_ = true;
}

void NavigationSystem::OnEndOfFrame() {
  if (!sceneLoaded_) return;
  sceneLoaded_ = false;
  Bake();
}

}  // namespace nav

// ---------------------------------------------------------------------------------------

using nav::NavigationSystem;

namespace {
// For calls that make no sense without navigation: it logs the absence, where NavigationSystem::Of
// stays silent. The cast is there because logging needs a non-const world.
NavigationSystem* Need(const World& w) {
  NavigationSystem* s = NavigationSystem::Of(w);
  if (!s) const_cast<World&>(w).log().Error("navigation: not installed in this world");
  return s;
}
}  // namespace

void NavMeshAgent::OnEnable() {
  if (auto* s = Need(world())) s->AddAgent(*this);
}
// Looks up silently, since OnEnable has already reported a missing system.
void NavMeshAgent::OnDisable() {
  if (auto* s = NavigationSystem::Of(world())) s->RemoveAgent(*this);
}
void NavMeshAgent::OnDestroy() {
  OnDisable();
}

// An agent that is not registered, such as a disabled one, has no handle and is refused.
bool NavMeshAgent::SetDestination(Vec3 target) {
  auto* s = NavigationSystem::Of(world());
  return s && navigationHandle && s->SetDestination(*this, target);
}
void NavMeshAgent::ResetPath() {
  if (auto* s = NavigationSystem::Of(world()))
    s->ResetPath(*this);
  else
    hasDestination_ = false;
}
bool NavMeshAgent::Warp(Vec3 position) {
  auto* s = NavigationSystem::Of(world());
  return s && navigationHandle && s->Warp(*this, position);
}
bool NavMeshAgent::isOnNavMesh() const {
  auto* s = NavigationSystem::Of(world());
  return s && s->OnMesh(*this);
}
// A straight line from the feet to the target on the mesh, not the length of the path. Without a
// destination it is infinite, so a test for "near enough" fails.
float NavMeshAgent::remainingDistance() const {
  if (!hasDestination_) return std::numeric_limits<float>::infinity();
  return Distance(transform().position() - Vec3{0, baseOffset, 0}, target_);
}

void Navigation::Install(World& world, const NavigationSettings& settings) {
  if (NavigationSystem::Of(world)) {
    world.log().Error("navigation: already installed in this world");
    return;
  }
  NavigationSystem& s = world.AddSystem<NavigationSystem>(world, settings);
  // Agents enabled before the system existed found nothing to register with, so they are picked up
  // here.
  for (NavMeshAgent* a : world.FindObjectsOfType<NavMeshAgent>())
    if (a->isActiveAndEnabled()) s.AddAgent(*a);
}
bool Navigation::Installed(const World& world) {
  return NavigationSystem::Of(world) != nullptr;
}
bool Navigation::Bake(World& world) {
  auto* s = Need(world);
  return s && s->Bake();
}
bool Navigation::HasNavMesh(const World& world) {
  auto* s = NavigationSystem::Of(world);
  return s && s->hasMesh();
}
NavMeshBakeReport Navigation::lastBake(const World& world) {
  auto* s = NavigationSystem::Of(world);
  return s ? s->lastBake() : NavMeshBakeReport{};
}
// The negated test also turns away NaN, with which NearestWithin's loop could run without end.
bool Navigation::SamplePosition(World& world, Vec3 position, NavMeshHit* hit, float maxDistance) {
  auto* s = Need(world);
  if (!s || !s->EnsureMesh() || !(maxDistance >= 0)) return false;
  dtPolyRef ref;
  Vec3 pt;
  if (!s->NearestWithin(position, std::min(maxDistance, 1000.0f), &ref, &pt)) return false;
  float d = Distance(position, pt);
  // The search box reaches past the radius: with a maxDistance of 2, a hit offset by (2, 0, 2) is
  // inside the box but 2.83 away.
  if (d > maxDistance) return false;
  if (hit) *hit = {pt, d};
  return true;
}
bool Navigation::CalculatePath(World& world, Vec3 from, Vec3 to, std::vector<Vec3>* corners) {
  auto* s = Need(world);
  return s && s->Path(from, to, corners);
}

}  // namespace sb
