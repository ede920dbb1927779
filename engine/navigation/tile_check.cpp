#include "engine/navigation/tile_check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sb::nav {

namespace {

// Also keeps the size sums below far from overflowing 64 bits.
constexpr int64_t kMaxCount = 1 << 20;  // of any one section; bakes stay far below

// Rounds up to a multiple of 4, as Detour pads its sections: 5 becomes 8, 8 stays 8.
int64_t Align4(int64_t n) {
  return (n + 3) & ~int64_t(3);
}

bool Finite(const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Copies of the tile's sections: the data may sit at any alignment.
template <class T>
std::vector<T> Section(const unsigned char* data, int64_t& at, int64_t count) {
  // Does not test the bounds itself, so the total size must have been checked first. `at` moves on
  // by the padded length, which means sections must be read in their stored order.
  std::vector<T> out(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(out.data(), data + at, sizeof(T) * static_cast<std::size_t>(count));
  at += Align4(int64_t(sizeof(T)) * count);
  return out;
}

bool Fail(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// The header's counts, numbers and bounds, before any of them is used to find a section.
bool CheckHeader(const dtMeshHeader& h, const dtNavMeshParams& params, std::string& why) {
  const int64_t counts[] = {h.polyCount,       h.vertCount,      h.maxLinkCount, h.detailMeshCount,
                            h.detailVertCount, h.detailTriCount, h.bvNodeCount,  h.offMeshConCount};
  for (int64_t c : counts)
    if (c < 0 || c > kMaxCount) return Fail(why, "a tile's counts are out of range");
  if (h.polyCount == 0 || h.maxLinkCount == 0 || h.polyCount > params.maxPolys)
    return Fail(why, "a tile's polygon or link count is out of range");
  if (h.offMeshBase < 0 || h.offMeshBase + int64_t(h.offMeshConCount) != h.polyCount ||
      h.detailMeshCount != h.offMeshBase)
    return Fail(why, "a tile's off-mesh connections do not follow its polygons");
  const float* floats[] = {&h.walkableHeight, &h.walkableRadius, &h.walkableClimb, h.bmin, h.bmax,
                           &h.bvQuantFactor};
  const std::size_t lengths[] = {1, 1, 1, 3, 3, 1};
  for (int i = 0; i < 6; ++i)
    if (!Finite(floats[i], lengths[i])) return Fail(why, "a tile's header holds a bad number");
  for (int i = 0; i < 3; ++i)
    if (h.bmin[i] > h.bmax[i]) return Fail(why, "a tile's bounds are inverted");
  if (h.bvNodeCount > 0 && !(h.bvQuantFactor > 0))
    return Fail(why, "a tile's tree scale is not positive");
  return true;
}

// Every polygon's kind, corners, neighbours and detail mesh stay within the tile.
bool CheckPolygons(const dtMeshHeader& h, const std::vector<dtPoly>& polys,
                   const std::vector<dtPolyDetail>& details,
                   const std::vector<unsigned char>& detailTris, std::string& why) {
  for (int i = 0; i < h.polyCount; ++i) {
    const dtPoly& p = polys[i];
    const bool offMesh = i >= h.offMeshBase;
    if (p.getType() != (offMesh ? DT_POLYTYPE_OFFMESH_CONNECTION : DT_POLYTYPE_GROUND))
      return Fail(why, "a tile's polygon has the wrong kind");
    if (p.vertCount < (offMesh ? 2 : 3) || p.vertCount > DT_VERTS_PER_POLYGON)
      return Fail(why, "a tile's polygon has a bad corner count");
    for (int j = 0; j < p.vertCount; ++j) {
      if (p.verts[j] >= h.vertCount) return Fail(why, "a tile's polygon names a missing vertex");
      const unsigned short n = p.neis[j];
      if (n != 0 && !(n & DT_EXT_LINK) && n - 1 >= h.polyCount)
        return Fail(why, "a tile's polygon names a missing neighbour");
    }
    if (offMesh) continue;
    const dtPolyDetail& d = details[i];
    if (int64_t(d.vertBase) + d.vertCount > h.detailVertCount ||
        int64_t(d.triBase) + d.triCount > h.detailTriCount)
      return Fail(why, "a tile's detail mesh reaches past its data");
    for (int t = 0; t < d.triCount; ++t)
      for (int k = 0; k < 3; ++k)
        if (detailTris[(d.triBase + t) * 4 + k] >= p.vertCount + d.vertCount)
          return Fail(why, "a tile's detail triangle names a missing vertex");
  }
  return true;
}

}  // namespace

bool CheckTile(const unsigned char* data, std::size_t size, const dtNavMeshParams& params, int x,
               int y, std::string& why) {
  if (size < sizeof(dtMeshHeader)) return Fail(why, "a tile is shorter than its header");
  dtMeshHeader h;
  std::memcpy(&h, data, sizeof h);
  if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION)
    return Fail(why, "a tile is not of this Detour format");
  if (h.x != x || h.y != y || h.layer != 0)
    return Fail(why, "a tile does not belong where it is stored");
  if (!CheckHeader(h, params, why)) return false;

  const int64_t expected =
      Align4(sizeof(dtMeshHeader)) + Align4(int64_t(sizeof(float)) * 3 * h.vertCount) +
      Align4(int64_t(sizeof(dtPoly)) * h.polyCount) +
      Align4(int64_t(sizeof(dtLink)) * h.maxLinkCount) +
      Align4(int64_t(sizeof(dtPolyDetail)) * h.detailMeshCount) +
      Align4(int64_t(sizeof(float)) * 3 * h.detailVertCount) +
      Align4(int64_t(4) * h.detailTriCount) + Align4(int64_t(sizeof(dtBVNode)) * h.bvNodeCount) +
      Align4(int64_t(sizeof(dtOffMeshConnection)) * h.offMeshConCount);
  if (expected != int64_t(size)) return Fail(why, "a tile's size does not match its counts");

  int64_t at = Align4(sizeof(dtMeshHeader));
  const auto verts = Section<float>(data, at, 3 * int64_t(h.vertCount));
  const auto polys = Section<dtPoly>(data, at, h.polyCount);
  at += Align4(int64_t(sizeof(dtLink)) * h.maxLinkCount);  // Detour fills the links itself
  const auto details = Section<dtPolyDetail>(data, at, h.detailMeshCount);
  const auto detailVerts = Section<float>(data, at, 3 * int64_t(h.detailVertCount));
  const auto detailTris = Section<unsigned char>(data, at, 4 * int64_t(h.detailTriCount));
  const auto nodes = Section<dtBVNode>(data, at, h.bvNodeCount);
  const auto cons = Section<dtOffMeshConnection>(data, at, h.offMeshConCount);

  if (!Finite(verts.data(), verts.size()) || !Finite(detailVerts.data(), detailVerts.size()))
    return Fail(why, "a tile's vertices hold a bad number");
  if (!CheckPolygons(h, polys, details, detailTris, why)) return false;
  for (int i = 0; i < h.bvNodeCount; ++i) {
    const int n = nodes[i].i;
    if (n >= 0 ? n >= h.polyCount : int64_t(i) - n > h.bvNodeCount || n == INT32_MIN)
      return Fail(why, "a tile's bounding tree points outside it");
  }
  for (int i = 0; i < h.offMeshConCount; ++i) {
    if (cons[i].poly != h.offMeshBase + i)
      return Fail(why, "a tile's off-mesh connection names the wrong polygon");
    if (!Finite(cons[i].pos, 6) || !std::isfinite(cons[i].rad))
      return Fail(why, "a tile's off-mesh connection holds a bad number");
  }
  return true;
}

}  // namespace sb::nav
