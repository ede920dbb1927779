#include "engine/navigation/bake.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <sched.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/replace_file.h"
#include "engine/navigation/tile_check.h"
#include "platform/physics.h"

namespace sb::nav {

namespace {

constexpr char kMagic[8] = {'S', 'B', 'N', 'A', 'V', 'M', 'S', 'H'};
// Goes into both the cache header and the input hash. The fixed Recast tuning numbers in BuildTile
// are not hashed, so changing them without raising this would let older bakes still load.
constexpr uint32_t kVersion = 1;
constexpr uint64_t kMaxCacheBytes = uint64_t(1) << 31;
constexpr uint16_t kWalkFlag = 1;

// As many workers as this process may run on at once (CI machines limit it); one in the
// browser build, which has no threads (a page's bake runs on its one).
unsigned BakeWorkers() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  return 1;
#else
  unsigned cpus = std::thread::hardware_concurrency();
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = unsigned(CPU_COUNT(&set));
  return cpus;
#endif
}

// Running 64-bit hash, used for the input key as well as the file checksum. Successive calls
// continue from h, so hashing two bytes and then one gives the same result as hashing all three at
// once. Changing either constant makes every existing cache file fail its checksum.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  // Hashes the object's raw bytes, so padding inside a struct would count too. The callers pass
  // plain numbers and a bool.
  template <class T>
  void Value(const T& v) {
    Bytes(&v, sizeof v);
  }
};

// A Rigidbody on the collider's own object excludes it, since a body that can move would leave a
// stale obstacle in a static mesh. The agent test also looks up through the parents, so a collider
// on a child of an agent is left out as well.
bool ExcludedFromBake(const Collider& c, const NavigationSettings& s) {
  if (c.isTrigger || !c.isActiveAndEnabled()) return true;
  if (dynamic_cast<const CharacterController*>(&c)) return true;
  const GameObject& go = c.gameObject();
  // Masking with 31 keeps the shift within the width of the mask. Layer 3, for example, tests bit
  // value 8.
  if ((s.layerMask & (1u << (unsigned(go.layer()) & 31u))) == 0) return true;
  if (go.GetComponent<Rigidbody>()) return true;
  // Whatever walks the mesh is not part of it.
  if (go.GetComponentInParent<NavMeshAgent>()) return true;
  return false;
}

// Appends 8 world-space corners and 12 triangles. The corners are transformed one by one, so a
// rotated or scaled box keeps its true shape instead of growing to an axis-aligned one.
void AddBox(BakeInput& out, const Transform& t, Vec3 center, Vec3 half) {
  int base = int(out.verts.size() / 3);
  Vec3 wc = t.TransformPoint(center);
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the sign on each axis: i = 5 has bits 0 and 2 set and gives (+x, -y,
    // +z). The face table below relies on this numbering.
    Vec3 local =
        center + Vec3{i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z};
    Vec3 w = t.TransformPoint(local);
    out.verts.insert(out.verts.end(), {w.x, w.y, w.z});
  }
  static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  auto at = [&](int i) {
    const float* v = &out.verts[std::size_t(base + i) * 3];
    return Vec3{v[0], v[1], v[2]};
  };
  for (auto& f : faces) {
    for (int tri = 0; tri < 2; ++tri) {
      // Splits the quad into a fan from its first corner: face {0, 1, 3, 2} becomes 0,1,3 and
      // 0,3,2.
      int a = f[0], b = f[1 + tri], c = f[2 + tri];
      // Faces point out of the box, whatever the transform's handedness.
      Vec3 n = Cross(at(b) - at(a), at(c) - at(a));
      Vec3 mid = (at(a) + at(b) + at(c)) / 3.0f;
      // A normal pointing back towards the centre means the winding is reversed, as under a
      // mirroring scale, and swapping two corners turns it round. Recast judges walkability by the
      // upward part of this normal, so a reversed top face would not count as floor.
      if (Dot(n, mid - wc) < 0) std::swap(b, c);
      out.tris.insert(out.tris.end(), {base + a, base + b, base + c});
    }
  }
}

// The box around every enabled NavMeshBounds; false when the scene has none.
bool BakeBounds(World& world, float* bmin, float* bmax) {
  // Also marks whether bmin and bmax hold values yet: the first enabled box sets them and later
  // ones widen them. With no enabled box they are left unwritten.
  bool any = false;
  for (NavMeshBounds* b : world.FindObjectsOfType<NavMeshBounds>()) {
    if (!b->isActiveAndEnabled()) continue;
    Vec3 c = b->transform().position() + b->center;
    // Taking the absolute size keeps lo below hi for negative sizes: centre 2 with size -4 gives 0
    // to 4. Only the object's position is applied, so its rotation and scale do not affect the
    // box.
    Vec3 h{std::abs(b->size.x) * 0.5f, std::abs(b->size.y) * 0.5f, std::abs(b->size.z) * 0.5f};
    const float lo[3] = {c.x - h.x, c.y - h.y, c.z - h.z},
                hi[3] = {c.x + h.x, c.y + h.y, c.z + h.z};
    for (int k = 0; k < 3; ++k) {
      bmin[k] = any ? std::min(bmin[k], lo[k]) : lo[k];
      bmax[k] = any ? std::max(bmax[k], hi[k]) : hi[k];
    }
    any = true;
  }
  return any;
}

// Keeps the triangles that reach into the box, and only the vertices they use.
void ClipToBounds(BakeInput& in) {
  // Maps each old vertex index to its new one, with -1 for not copied yet. If the first kept
  // triangle is 7,3,9, those become 0,1,2, and later triangles sharing vertex 7 reuse 0.
  std::vector<int> remap(in.verts.size() / 3, -1);
  std::vector<float> verts;
  std::vector<int> tris;
  for (std::size_t t = 0; t < in.triangleCount(); ++t) {
    float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
      const float* v = &in.verts[std::size_t(in.tris[t * 3 + k]) * 3];
      for (int a = 0; a < 3; ++a) {
        mn[a] = std::min(mn[a], v[a]);
        mx[a] = std::max(mx[a], v[a]);
      }
    }
    bool outside = false;
    // Compares the triangle's bounding box with the bake box, so a slanted triangle that only
    // passes near a corner may stay. Touching counts as inside. Kept triangles stay whole and can
    // stick out of the box, which BuildTiles allows for by clamping its grid.
    for (int a = 0; a < 3; ++a) outside |= mx[a] < in.bmin[a] || mn[a] > in.bmax[a];
    if (outside) continue;
    for (int k = 0; k < 3; ++k) {
      int& r = remap[std::size_t(in.tris[t * 3 + k])];
      if (r < 0) {
        r = int(verts.size() / 3);
        const float* v = &in.verts[std::size_t(in.tris[t * 3 + k]) * 3];
        verts.insert(verts.end(), v, v + 3);
      }
      tris.push_back(r);
    }
  }
  in.verts = std::move(verts);
  in.tris = std::move(tris);
}

}  // namespace

// Appends to out, so the caller should hand in an empty BakeInput. Colliders are added in the
// order the world returns them, and since HashInput reads the arrays in order, another order gives
// another key.
void CollectGeometry(World& world, const NavigationSettings& s, BakeInput& out) {
  out.bounded = BakeBounds(world, out.bmin, out.bmax);
  for (Collider* c : world.FindObjectsOfType<Collider>()) {
    if (ExcludedFromBake(*c, s)) continue;
    const Transform& t = c->transform();
    if (auto* b = dynamic_cast<BoxCollider*>(c)) {
      AddBox(out, t, b->center, Scale(b->size, {0.5f, 0.5f, 0.5f}));
    } else if (auto* sp = dynamic_cast<SphereCollider*>(c)) {
      // Round shapes stand in as their bounding boxes: a little more is blocked, never less.
      AddBox(out, t, sp->center, Vec3::One() * sp->radius);
    } else if (auto* cap = dynamic_cast<CapsuleCollider*>(c)) {
      Vec3 half = Vec3::One() * cap->radius;
      // Half the height already includes the round caps, and a capsule shorter than its diameter
      // is treated as a sphere: height 1 with radius 0.6 uses 0.6, not 0.5.
      float along = std::max(cap->height * 0.5f, cap->radius);
      if (cap->direction == 0) half.x = along;
      if (cap->direction == 1) half.y = along;
      if (cap->direction == 2) half.z = along;
      AddBox(out, t, cap->center, half);
    } else if (auto* m = dynamic_cast<MeshCollider*>(c)) {
      const CollisionMesh* mesh = m->sharedMesh.get();
      if (!mesh) continue;
      // Mesh indices count from the mesh's own first vertex, so they are shifted by the number of
      // vertices already collected. This must be read before the new vertices are appended.
      int base = int(out.verts.size() / 3);
      for (const Vec3& v : mesh->vertices) {
        Vec3 w = t.TransformPoint(v);
        out.verts.insert(out.verts.end(), {w.x, w.y, w.z});
      }
      std::size_t nv = mesh->vertices.size();
      for (std::size_t i = 0; i + 2 < mesh->triangles.size(); i += 3) {
        uint32_t a = mesh->triangles[i], b = mesh->triangles[i + 1], d = mesh->triangles[i + 2];
        // One bad index drops just that triangle. Let through, it would point into another
        // collider's vertices or past the end of the array.
        if (a >= nv || b >= nv || d >= nv) continue;
        out.tris.insert(out.tris.end(), {base + int(a), base + int(b), base + int(d)});
      }
    }
  }
  if (out.bounded) ClipToBounds(out);
}

uint64_t HashInput(const BakeInput& in, const NavigationSettings& s) {
  Fnv f;
  f.Value(kVersion);
  for (float v :
       {s.agentRadius, s.agentHeight, s.agentMaxClimb, s.agentMaxSlope, s.cellSize, s.cellHeight})
    f.Value(v);
  f.Value(s.tileCells);
  f.Value(in.bounded);
  // The box corners are hashed only when a bounds object exists, because BakeBounds leaves them
  // unwritten otherwise and the key would depend on leftover values.
  if (in.bounded) {
    f.Bytes(in.bmin, sizeof in.bmin);
    f.Bytes(in.bmax, sizeof in.bmax);
  }
  // The lengths come before the contents so that the split between vertex and index bytes is
  // itself part of the key.
  f.Value(in.verts.size());
  f.Value(in.tris.size());
  f.Bytes(in.verts.data(), in.verts.size() * sizeof(float));
  f.Bytes(in.tris.data(), in.tris.size() * sizeof(int));
  return f.h;
}

namespace {

// One cell of the tile grid. Here y counts along the world's z axis, and a triangle near a border
// is listed in several jobs.
struct TileJob {
  int x, y;
  std::vector<int> tris;  // indices into the input's triangles
};

// Recast's settings for one tile: the agent's measures in cells, and the tile's box widened by
// its border.
rcConfig TileConfig(const NavigationSettings& s, const float* gmin, const float* gmax,
                    const TileJob& job) {
  rcConfig cfg{};
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  cfg.walkableHeight = int(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = int(std::floor(s.agentMaxClimb / cfg.ch));
  cfg.walkableRadius = int(std::ceil(s.agentRadius / cfg.cs));
  cfg.maxEdgeLen = int(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  cfg.tileSize = s.tileCells;
  cfg.borderSize = cfg.walkableRadius + 3;
  cfg.width = cfg.tileSize + cfg.borderSize * 2;
  cfg.height = cfg.tileSize + cfg.borderSize * 2;
  cfg.detailSampleDist = 6.0f * cfg.cs;
  cfg.detailSampleMaxError = 1.0f * cfg.ch;
  const float tw = float(cfg.tileSize) * cfg.cs;
  cfg.bmin[0] = gmin[0] + float(job.x) * tw - float(cfg.borderSize) * cfg.cs;
  cfg.bmin[1] = gmin[1];
  cfg.bmin[2] = gmin[2] + float(job.y) * tw - float(cfg.borderSize) * cfg.cs;
  cfg.bmax[0] = gmin[0] + float(job.x + 1) * tw + float(cfg.borderSize) * cfg.cs;
  cfg.bmax[1] = gmax[1];
  cfg.bmax[2] = gmin[2] + float(job.y + 1) * tw + float(cfg.borderSize) * cfg.cs;
  return cfg;
}

struct Free {
  void operator()(rcHeightfield* p) { rcFreeHeightField(p); }
  void operator()(rcCompactHeightfield* p) { rcFreeCompactHeightfield(p); }
  void operator()(rcContourSet* p) { rcFreeContourSet(p); }
  void operator()(rcPolyMesh* p) { rcFreePolyMesh(p); }
  void operator()(rcPolyMeshDetail* p) { rcFreePolyMeshDetail(p); }
};

// The walkable surface of the tile's triangles, filtered, compacted and eroded by the agent's
// radius, with its distance field; nullptr when Recast fails.
std::unique_ptr<rcCompactHeightfield, Free> WalkableSurface(rcContext& ctx, const BakeInput& in,
                                                            const rcConfig& cfg,
                                                            const TileJob& job) {
  std::vector<int> tris;
  tris.reserve(job.tris.size() * 3);
  for (int t : job.tris)
    tris.insert(tris.end(), {in.tris[std::size_t(t) * 3], in.tris[std::size_t(t) * 3 + 1],
                             in.tris[std::size_t(t) * 3 + 2]});
  const int nt = int(job.tris.size());
  const int nv = int(in.verts.size() / 3);
  std::vector<unsigned char> areas(std::size_t(nt), 0);

  std::unique_ptr<rcHeightfield, Free> solid(rcAllocHeightfield());
  if (!solid ||
      !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return nullptr;
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, in.verts.data(), nv, tris.data(), nt,
                          areas.data());
  if (!rcRasterizeTriangles(&ctx, in.verts.data(), nv, tris.data(), areas.data(), nt, *solid,
                            cfg.walkableClimb))
    return nullptr;
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

  std::unique_ptr<rcCompactHeightfield, Free> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf))
    return nullptr;
  solid.reset();
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) return nullptr;
  if (!rcBuildDistanceField(&ctx, *chf)) return nullptr;
  return chf;
}

// Detour's tile data from Recast's polygons and their detail; false when Detour refuses them.
bool DetourTile(const rcPolyMesh& pmesh, const rcPolyMeshDetail& dmesh, const NavigationSettings& s,
                const rcConfig& cfg, const TileJob& job, BakedTile& out) {
  dtNavMeshCreateParams p{};
  p.verts = pmesh.verts;
  p.vertCount = pmesh.nverts;
  p.polys = pmesh.polys;
  p.polyAreas = pmesh.areas;
  p.polyFlags = pmesh.flags;
  p.polyCount = pmesh.npolys;
  p.nvp = pmesh.nvp;
  p.detailMeshes = dmesh.meshes;
  p.detailVerts = dmesh.verts;
  p.detailVertsCount = dmesh.nverts;
  p.detailTris = dmesh.tris;
  p.detailTriCount = dmesh.ntris;
  p.walkableHeight = s.agentHeight;
  p.walkableRadius = s.agentRadius;
  p.walkableClimb = s.agentMaxClimb;
  p.tileX = job.x;
  p.tileY = job.y;
  p.tileLayer = 0;
  rcVcopy(p.bmin, pmesh.bmin);
  rcVcopy(p.bmax, pmesh.bmax);
  p.cs = cfg.cs;
  p.ch = cfg.ch;
  p.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&p, &data, &size)) return false;
  out.data.assign(data, data + size);
  dtFree(data);
  return true;
}

// One tile through the Recast pipeline; empty data when nothing walkable is in it.
bool BuildTile(const BakeInput& in, const NavigationSettings& s, const float* gmin,
               const float* gmax, const TileJob& job, BakedTile& out, int& polys) {
  rcContext ctx(false);
  const rcConfig cfg = TileConfig(s, gmin, gmax, job);
  out.x = job.x;
  out.y = job.y;
  out.data.clear();
  if (job.tris.empty()) return true;

  auto chf = WalkableSurface(ctx, in, cfg, job);
  if (!chf) return false;
  if (!rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea))
    return false;
  std::unique_ptr<rcContourSet, Free> cset(rcAllocContourSet());
  if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset))
    return false;
  if (cset->nconts == 0) return true;
  std::unique_ptr<rcPolyMesh, Free> pmesh(rcAllocPolyMesh());
  if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) return false;
  std::unique_ptr<rcPolyMeshDetail, Free> dmesh(rcAllocPolyMeshDetail());
  if (!dmesh || !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist,
                                       cfg.detailSampleMaxError, *dmesh))
    return false;
  if (pmesh->npolys == 0) return true;
  for (int i = 0; i < pmesh->npolys; ++i) {
    pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;
    if (pmesh->areas[i] == RC_WALKABLE_AREA) pmesh->areas[i] = 0;
  }
  if (!DetourTile(*pmesh, *dmesh, s, cfg, job, out)) return false;
  polys = pmesh->npolys;
  return true;
}

// Every triangle goes to the tiles its bounds (widened by the tile border) overlap.
std::vector<TileJob> TileJobs(const BakeInput& in, const NavigationSettings& s, const float* gmin,
                              int tilesX, int tilesY) {
  const float tw = float(s.tileCells) * s.cellSize;
  const float border = float(int(std::ceil(s.agentRadius / s.cellSize)) + 3) * s.cellSize;
  std::vector<TileJob> jobs(std::size_t(tilesX) * std::size_t(tilesY));
  for (int y = 0; y < tilesY; ++y)
    for (int x = 0; x < tilesX; ++x) jobs[std::size_t(y * tilesX + x)] = {x, y, {}};
  for (std::size_t t = 0; t < in.triangleCount(); ++t) {
    float mn[2] = {1e30f, 1e30f}, mx[2] = {-1e30f, -1e30f};
    for (int k = 0; k < 3; ++k) {
      const float* v = &in.verts[std::size_t(in.tris[t * 3 + k]) * 3];
      mn[0] = std::min(mn[0], v[0]);
      mx[0] = std::max(mx[0], v[0]);
      mn[1] = std::min(mn[1], v[2]);
      mx[1] = std::max(mx[1], v[2]);
    }
    int x0 = std::clamp(int(std::floor((mn[0] - border - gmin[0]) / tw)), 0, tilesX - 1);
    int x1 = std::clamp(int(std::floor((mx[0] + border - gmin[0]) / tw)), 0, tilesX - 1);
    int y0 = std::clamp(int(std::floor((mn[1] - border - gmin[2]) / tw)), 0, tilesY - 1);
    int y1 = std::clamp(int(std::floor((mx[1] + border - gmin[2]) / tw)), 0, tilesY - 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) jobs[std::size_t(y * tilesX + x)].tris.push_back(int(t));
  }
  return jobs;
}

// Bakes every job on as many threads as this process may use (at most 8), logging the progress
// of a large bake; false when any tile failed.
bool BakeAll(const BakeInput& in, const NavigationSettings& s, const float* gmin, const float* gmax,
             const std::vector<TileJob>& jobs, std::vector<BakedTile>& built,
             std::vector<int>& polys, Log& log) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex logMutex;
  const bool report = jobs.size() >= 64;
  if (report)
    log.Info("navigation: baking " + std::to_string(jobs.size()) + " tiles from " +
             std::to_string(in.triangleCount()) + " triangles");
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      if (!BuildTile(in, s, gmin, gmax, jobs[i], built[i], polys[i])) failed = true;
      std::size_t n = ++done;
      if (report && n % (jobs.size() / 4) == 0 && n < jobs.size()) {
        std::lock_guard lock(logMutex);
        log.Info("navigation: " + std::to_string(n * 100 / jobs.size()) + "% of the tiles baked");
      }
    }
  };
  unsigned threads = std::clamp(BakeWorkers(), 1u, 8u);
  threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return !failed;
}

}  // namespace

bool BuildTiles(const BakeInput& in, const NavigationSettings& s, BakedMesh& out, Log& log) {
  out = BakedMesh{};
  if (in.tris.empty()) return false;
  float gmin[3], gmax[3];
  rcCalcBounds(in.verts.data(), int(in.verts.size() / 3), gmin, gmax);
  if (in.bounded)
    for (int a = 0; a < 3; ++a) {
      gmin[a] = std::max(gmin[a], in.bmin[a]);
      gmax[a] = std::min(gmax[a], in.bmax[a]);
    }
  gmax[1] += s.agentHeight;
  const float tw = float(s.tileCells) * s.cellSize;
  const int tilesX = std::max(1, int(std::ceil((gmax[0] - gmin[0]) / tw)));
  const int tilesY = std::max(1, int(std::ceil((gmax[2] - gmin[2]) / tw)));
  const long long tileCount = (long long)tilesX * tilesY;
  if (tileCount > (1 << 20)) {
    log.Error("navigation: the scene is too large to bake (" + std::to_string(tileCount) +
              " tiles)");
    return false;
  }

  std::vector<TileJob> jobs = TileJobs(in, s, gmin, tilesX, tilesY);
  std::vector<BakedTile> built(jobs.size());
  std::vector<int> polys(jobs.size(), 0);
  if (!BakeAll(in, s, gmin, gmax, jobs, built, polys, log)) {
    log.Error("navigation: Recast could not bake a tile (out of memory?)");
    return false;
  }

  rcVcopy(out.params.orig, gmin);
  out.params.tileWidth = tw;
  out.params.tileHeight = tw;
  int tileBits = 1;
  while ((1ll << tileBits) < tileCount && tileBits < 20) ++tileBits;
  tileBits = std::min(tileBits, 14);
  out.params.maxTiles = 1 << tileBits;
  out.params.maxPolys = 1 << (22 - tileBits);
  for (std::size_t i = 0; i < built.size(); ++i)
    if (!built[i].data.empty()) {
      out.polygons += polys[i];
      out.tiles.push_back(std::move(built[i]));
    }
  return !out.tiles.empty();
}

// ---------------------------------------------------------------------------------------
// Cache file: magic, version, input hash, mesh parameters, tiles, checksum of all before it.

namespace {

// Appends values as raw bytes in the machine's own byte order. Callers cast integers to fixed
// widths so that Reader can take them back with the same sizes.
struct Writer {
  std::vector<unsigned char> buf;
  template <class T>
  void Put(const T& v) {
    auto* p = reinterpret_cast<const unsigned char*>(&v);
    buf.insert(buf.end(), p, p + sizeof v);
  }
};

// Cursor over bytes it does not own. Get either reads a whole value and advances, or returns false
// and changes nothing.
struct Reader {
  const unsigned char* p;
  std::size_t left;
  template <class T>
  bool Get(T& v) {
    if (left < sizeof v) return false;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    left -= sizeof v;
    return true;
  }
};

}  // namespace

namespace {

// Every distinct scene leaves a bake behind; only the most recently written ones are kept.
void PruneCache(const std::filesystem::path& dir, const std::filesystem::path& keep) {
  constexpr std::size_t kKeep = 16;
  std::error_code ec;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // Temporary files end in .tmp- and a process id, so their extension differs and a file another
    // process is still writing is not deleted.
    if (name.rfind("navmesh-", 0) != 0 || e.path().extension() != ".bin") continue;
    auto t = e.last_write_time(ec);
    if (!ec) files.emplace_back(t, e.path());
  }
  if (files.size() <= kKeep) return;
  std::sort(files.begin(), files.end());
  // The list runs from oldest to newest, so 18 files lose the first two. The file just saved is
  // spared even if equal or odd timestamps sort it to the front.
  for (std::size_t i = 0; i + kKeep < files.size(); ++i)
    if (files[i].second != keep) std::filesystem::remove(files[i].second, ec);
}

}  // namespace

bool SaveCache(const std::filesystem::path& file, uint64_t hash, const BakedMesh& mesh,
               std::string& error) {
  Writer w;
  for (char c : kMagic) w.Put(c);
  w.Put(kVersion);
  w.Put(hash);
  for (float f : mesh.params.orig) w.Put(f);
  w.Put(mesh.params.tileWidth);
  w.Put(mesh.params.tileHeight);
  w.Put(int32_t(mesh.params.maxTiles));
  w.Put(int32_t(mesh.params.maxPolys));
  w.Put(int32_t(mesh.polygons));
  w.Put(uint32_t(mesh.tiles.size()));
  for (const BakedTile& t : mesh.tiles) {
    w.Put(int32_t(t.x));
    w.Put(int32_t(t.y));
    w.Put(uint32_t(t.data.size()));
    w.buf.insert(w.buf.end(), t.data.begin(), t.data.end());
  }
  Fnv f;
  f.Bytes(w.buf.data(), w.buf.size());
  w.Put(f.h);

  if (!ReplaceFile(file, w.buf, error)) return false;
  PruneCache(file.parent_path(), file);
  return true;
}

namespace {

// The whole cache file, within the size a cache may have.
bool ReadCacheFile(const std::filesystem::path& file, std::vector<unsigned char>& buf,
                   std::string& error) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    error = "missing";
    return false;
  }
  if (size > kMaxCacheBytes || size < 8 + sizeof(uint64_t)) {
    error = "its size is wrong";
    return false;
  }
  buf.resize(size);
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(size));
  if (!in) {
    error = "it cannot be read";
    return false;
  }
  return true;
}

// The mesh parameters after the version and hash, each checked; false when one is damaged.
bool ReadParams(Reader& r, BakedMesh& m, uint32_t& count) {
  int32_t maxTiles = 0, maxPolys = 0, polygons = 0;
  bool ok = r.Get(m.params.orig[0]) && r.Get(m.params.orig[1]) && r.Get(m.params.orig[2]) &&
            r.Get(m.params.tileWidth) && r.Get(m.params.tileHeight) && r.Get(maxTiles) &&
            r.Get(maxPolys) && r.Get(polygons) && r.Get(count);
  if (!ok || maxTiles <= 0 || maxTiles > (1 << 20) || maxPolys <= 0 || count > uint32_t(maxTiles) ||
      !(m.params.tileWidth > 0) || !(m.params.tileHeight > 0) ||
      !std::isfinite(m.params.tileWidth) || !std::isfinite(m.params.tileHeight) ||
      !std::isfinite(m.params.orig[0]) || !std::isfinite(m.params.orig[1]) ||
      !std::isfinite(m.params.orig[2]))
    return false;
  m.params.maxTiles = maxTiles;
  m.params.maxPolys = maxPolys;
  m.polygons = polygons;
  return true;
}

}  // namespace

bool LoadCache(const std::filesystem::path& file, uint64_t hash, BakedMesh& mesh,
               std::string& error) {
  std::vector<unsigned char> buf;
  if (!ReadCacheFile(file, buf, error)) return false;
  Fnv f;
  f.Bytes(buf.data(), buf.size() - sizeof(uint64_t));
  uint64_t sum;
  std::memcpy(&sum, buf.data() + buf.size() - sizeof sum, sizeof sum);
  if (sum != f.h) {
    error = "its checksum does not match";
    return false;
  }
  if (std::memcmp(buf.data(), kMagic, 8) != 0) {
    error = "it is not a navigation mesh file";
    return false;
  }
  Reader r{buf.data() + 8, buf.size() - 8 - sizeof(uint64_t)};
  uint32_t version = 0;
  uint64_t fileHash = 0;
  if (!r.Get(version) || version != kVersion) {
    error = "it has another format version";
    return false;
  }
  if (!r.Get(fileHash) || fileHash != hash) {
    error = "it was baked from other geometry";
    return false;
  }
  BakedMesh m;
  uint32_t count = 0;
  if (!ReadParams(r, m, count)) {
    error = "its header is damaged";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    BakedTile t;
    int32_t x, y;
    uint32_t n;
    if (!r.Get(x) || !r.Get(y) || !r.Get(n) || n > r.left || n < sizeof(dtMeshHeader)) {
      error = "a tile is damaged";
      return false;
    }
    t.x = x;
    t.y = y;
    t.data.assign(r.p, r.p + n);
    r.p += n;
    r.left -= n;
    m.tiles.push_back(std::move(t));
  }
  if (r.left != 0) {
    error = "it has trailing bytes";
    return false;
  }
  mesh = std::move(m);
  return true;
}

// The caller owns the returned mesh and releases it with dtFreeNavMesh. On any failure the partly
// filled mesh is freed and null is returned.
dtNavMesh* MakeNavMesh(const BakedMesh& mesh, std::string& error) {
  dtNavMesh* nav = dtAllocNavMesh();
  if (!nav || dtStatusFailed(nav->init(&mesh.params))) {
    dtFreeNavMesh(nav);
    error = "Detour refused the mesh parameters";
    return nullptr;
  }
  for (const BakedTile& t : mesh.tiles) {
    // Detour follows a tile's counts and indices unchecked, in addTile and in every query.
    if (!CheckTile(t.data.data(), t.data.size(), mesh.params, t.x, t.y, error)) {
      dtFreeNavMesh(nav);
      return nullptr;
    }
    // Detour will release this block itself, so it must come from dtAlloc and cannot be the
    // vector's own memory.
    auto* data = static_cast<unsigned char*>(dtAlloc(int(t.data.size()), DT_ALLOC_PERM));
    if (!data) {
      dtFreeNavMesh(nav);
      error = "out of memory";
      return nullptr;
    }
    std::memcpy(data, t.data.data(), t.data.size());
    // With DT_TILE_FREE_DATA the mesh owns the block once addTile succeeds. After a failure it
    // still belongs to this function, hence the dtFree below.
    if (dtStatusFailed(nav->addTile(data, int(t.data.size()), DT_TILE_FREE_DATA, 0, nullptr))) {
      dtFree(data);
      dtFreeNavMesh(nav);
      error = "Detour refused a tile";
      return nullptr;
    }
  }
  return nav;
}

}  // namespace sb::nav
