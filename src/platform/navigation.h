// Navigation: a mesh baked from the scene's static walkable geometry, and agents that walk it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core.h"

namespace sb {

class TypeRegistry;

struct NavigationSettings {
  // The walker the mesh is baked for: it keeps `agentRadius` from walls, needs `agentHeight`
  // of head room, steps up `agentMaxClimb` and walks slopes up to `agentMaxSlope` degrees.
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  float agentMaxClimb = 0.4f;
  float agentMaxSlope = 45.0f;
  // Voxel size of the bake; smaller is finer and slower.
  float cellSize = 0.25f;
  float cellHeight = 0.2f;
  int tileCells = 128;  // cells along a side of one mesh tile
  // Colliders on these layers take part in the bake.
  uint32_t layerMask = 0xFFFFFFFFu;
  // Bakes are cached here keyed by their input; empty means DefaultCacheDir().
  std::filesystem::path cacheDir;
  bool useCache = true;
  int maxAgents = 256;

  // $SNOWBOUND_CACHE_DIR/navmesh, else $XDG_CACHE_HOME/snowbound/navmesh, else
  // ~/.cache/snowbound/navmesh.
  static std::filesystem::path DefaultCacheDir();
};

// An agent moves its object along the navigation mesh towards its destination. While it is
// disabled it leaves its object alone (something else, such as the network, may move it); an
// object moved by its transform while the agent is enabled is taken where it was put.
class NavMeshAgent : public Component {
 public:
  float speed = 3.5f;           // top speed, m/s
  float angularSpeed = 120.0f;  // degrees per second of turning towards the way it walks
  float acceleration = 8.0f;    // m/s^2
  float stoppingDistance = 0.0f;
  float radius = 0.5f;
  float height = 2.0f;
  float baseOffset = 0.0f;  // height of the object's origin above the mesh surface
  bool updateRotation = true;
  // Holds the agent still; the destination and its path are kept and taken up again when it
  // is cleared.
  bool isStopped = false;

  // A destination off the mesh means the nearest point on it; an unreachable one the nearest
  // point the agent can get to. False when no point of the mesh lies near it.
  bool SetDestination(Vec3 target);
  Vec3 destination() const { return destination_; }
  bool hasPath() const { return hasDestination_; }
  void ResetPath();
  // Moves the agent (and its object) to the mesh point nearest `position`.
  bool Warp(Vec3 position);
  bool isOnNavMesh() const;
  Vec3 velocity() const { return velocity_; }
  // Straight-line distance left to the destination's point on the mesh; infinity without one.
  float remainingDistance() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  void* navigationHandle = nullptr;

 private:
  friend struct NavigationAccess;
  Vec3 destination_{};
  Vec3 target_{};  // destination's point on the mesh
  bool hasDestination_ = false;
  Vec3 velocity_{};
};

// Bounds the bake to the box it spans, centred on its object's position plus `center` and
// `size` along the world axes: the places agents walk, not everything the scene holds (a
// valley's far slopes, a mountain nobody hunts on). Triangles wholly outside are left out and
// the mesh ends at the box. With several, the bake covers the box around them all; with none,
// all of the scene's geometry. Only enabled bounds on active objects count.
class NavMeshBounds : public Component {
 public:
  Vec3 center{};
  Vec3 size{100, 100, 100};
};

struct NavMeshHit {
  Vec3 position;
  float distance = 0;
};

struct NavMeshBakeReport {
  bool built = false;
  bool fromCache = false;
  double seconds = 0;
  int tiles = 0;
  int polygons = 0;
  std::size_t triangles = 0;  // of the input geometry
  std::filesystem::path cacheFile;
};

// The navigation of one world. The mesh is baked after every scene load (and, in a world
// that loads no scene, when it is first needed) from the enabled, non-trigger colliders
// without a rigid body, a character capsule or an agent on their object or above it.
class Navigation {
 public:
  static void Install(World& world, const NavigationSettings& settings = {});
  static bool Installed(const World& world);
  // Bakes now from the scene as it stands (or loads the cached bake of the same input).
  static bool Bake(World& world);
  static bool HasNavMesh(const World& world);
  static NavMeshBakeReport lastBake(const World& world);

  // The mesh point nearest `position` within `maxDistance`.
  static bool SamplePosition(World& world, Vec3 position, NavMeshHit* hit, float maxDistance);
  // The corners of the path from `from` to `to`; true when it reaches `to`'s mesh point.
  static bool CalculatePath(World& world, Vec3 from, Vec3 to, std::vector<Vec3>* corners);
};

// Makes the agent and the bake's bounds known to scene and template data as "NavMeshAgent" and
// "NavMeshBounds", with their public fields.
void RegisterNavigationTypes(TypeRegistry& types);

}  // namespace sb
