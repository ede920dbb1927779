// Procedural models of the valley: terrain, trees, rocks, the car, cabins, rigs, frost image.
#include <algorithm>
#include <cmath>

#include "platform/render.h"

namespace sb::procedural {
namespace {

constexpr float kPi = 3.14159265358979f;

// Adds a triangle whose front (clockwise, left-handed) faces the viewer.
void Tri(Mesh& m, uint32_t a, uint32_t b, uint32_t c) {
  m.indices.insert(m.indices.end(), {a, b, c});
}

uint32_t Vertex(Mesh& m, Vec3 p, Vec3 n, Color c) {
  m.positions.push_back(p);
  m.normals.push_back(n);
  m.colors.push_back(c);
  return static_cast<uint32_t>(m.positions.size() - 1);
}

// Value noise on a lattice, smooth and repeatable for a seed.
float Hash(int x, int z, uint64_t seed) {
  uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(uint32_t(x)) * 0xBF58476D1CE4E5B9ull) ^
               (uint64_t(uint32_t(z)) * 0x94D049BB133111EBull);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return float(h & 0xFFFFFF) / float(0xFFFFFF);
}

float Noise(float x, float z, uint64_t seed) {
  int ix = int(std::floor(x)), iz = int(std::floor(z));
  float fx = x - ix, fz = z - iz;
  fx = fx * fx * (3 - 2 * fx);
  fz = fz * fz * (3 - 2 * fz);
  float a = Hash(ix, iz, seed), b = Hash(ix + 1, iz, seed);
  float c = Hash(ix, iz + 1, seed), d = Hash(ix + 1, iz + 1, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fz;
}

Color Shade(Color c, float f) {
  return {c.r * f, c.g * f, c.b * f, c.a};
}

}  // namespace

Mesh Box(Vec3 size, Color color) {
  Mesh m;
  m.name = "box";
  const Vec3 h = size * 0.5f;
  struct Face {
    Vec3 n, u, v;
  };
  // u x v = n in the cross convention used by RecalculateNormals.
  const Face faces[] = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  for (const Face& f : faces) {
    Vec3 c = Scale(f.n, h);
    Vec3 u = Scale(f.u, h), v = Scale(f.v, h);
    uint32_t a = Vertex(m, c - u - v, f.n, color);
    uint32_t b = Vertex(m, c + u - v, f.n, color);
    uint32_t d = Vertex(m, c - u + v, f.n, color);
    uint32_t e = Vertex(m, c + u + v, f.n, color);
    Tri(m, a, b, d);
    Tri(m, b, e, d);
  }
  return m;
}

Mesh Sphere(float radius, int rings, int segments, Color color) {
  Mesh m;
  m.name = "sphere";
  rings = std::max(rings, 2);
  segments = std::max(segments, 3);
  for (int r = 0; r <= rings; ++r) {
    float phi = kPi * r / rings;
    for (int s = 0; s <= segments; ++s) {
      float th = 2 * kPi * s / segments;
      Vec3 n{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      Vertex(m, n * radius, n, color);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
      Tri(m, a, b, c);
      Tri(m, b, d, c);
    }
  return m;
}

namespace {
Mesh Lathe(const std::vector<std::pair<float, float>>& profile, int segments, Color color) {
  // profile: (radius, height) from bottom to top.
  Mesh m;
  segments = std::max(segments, 3);
  for (auto [r, y] : profile)
    for (int s = 0; s <= segments; ++s) {
      float th = 2 * kPi * s / segments;
      Vertex(m, {std::cos(th) * r, y, std::sin(th) * r}, {}, color);
    }
  for (std::size_t i = 0; i + 1 < profile.size(); ++i)
    for (int s = 0; s < segments; ++s) {
      uint32_t a = uint32_t(i * (segments + 1) + s), b = a + 1, c = a + segments + 1, d = c + 1;
      Tri(m, a, c, b);
      Tri(m, b, c, d);
    }
  m.RecalculateNormals();
  return m;
}
}  // namespace

Mesh Cylinder(float radius, float height, int segments, Color color) {
  Mesh m = Lathe({{0.0f, 0.0f}, {radius, 0.0f}, {radius, height}, {0.0f, height}}, segments, color);
  m.name = "cylinder";
  return m;
}

Mesh Cone(float radius, float height, int segments, Color color) {
  Mesh m = Lathe({{0.0f, 0.0f}, {radius, 0.0f}, {0.0f, height}}, segments, color);
  m.name = "cone";
  return m;
}

float TerrainHeight(const TerrainOptions& o, float x, float z) {
  const float half = o.cells * o.cellSize * 0.5f;
  const float d = std::sqrt(x * x + z * z) / half;  // 0 centre, 1 at the rim
  const float rise = std::clamp((d - 0.35f) / 0.65f, 0.0f, 1.0f);
  const float f = 1.0f / (o.cellSize * 6);
  const float n =
      Noise(x * f, z * f, o.seed) * 0.6f + Noise(x * f * 3, z * f * 3, o.seed + 1) * 0.4f;
  float y = o.valleyFloor + rise * rise * o.height * (0.6f + 0.8f * n) + (n - 0.5f) * 1.5f;
  if (o.peakHeight > 0 && o.peakRadius > 0) {
    const float u = std::hypot(x - o.peakX, z - o.peakZ) / o.peakRadius;
    if (u < 1) y += o.peakHeight * (1 - u * u) * (1 - u * u);
  }
  return y;
}

Mesh Terrain(const TerrainOptions& o) {
  Mesh m;
  m.name = "terrain";
  const int n = std::max(o.cells, 1);
  const float half = n * o.cellSize * 0.5f;
  for (int iz = 0; iz <= n; ++iz)
    for (int ix = 0; ix <= n; ++ix) {
      float x = ix * o.cellSize - half, z = iz * o.cellSize - half;
      float y = TerrainHeight(o, x, z);
      // Snow everywhere, with darker rock where the rim is steep and high.
      float rock =
          std::clamp((y - o.valleyFloor - o.height * 0.6f) / (o.height * 0.5f), 0.0f, 1.0f);
      Color snow{0.92f, 0.94f, 0.98f, 1}, stone{0.45f, 0.45f, 0.48f, 1};
      Vertex(m, {x, y, z}, {}, LerpColor(snow, stone, rock * 0.7f));
    }
  for (int iz = 0; iz < n; ++iz)
    for (int ix = 0; ix < n; ++ix) {
      uint32_t a = iz * (n + 1) + ix, b = a + 1, c = a + (n + 1), d = c + 1;
      Tri(m, a, c, b);
      Tri(m, b, c, d);
    }
  m.RecalculateNormals();
  return m;
}

Mesh Tree(float height, uint64_t seed) {
  Mesh m;
  m.name = "tree";
  const float jitter = 0.85f + 0.3f * Hash(int(seed), 3, seed);
  Color bark{0.35f, 0.22f, 0.12f, 1}, needles{0.1f, 0.32f, 0.18f, 1}, snow{0.9f, 0.93f, 0.97f, 1};
  m.Append(Cylinder(height * 0.04f, height * 0.3f, 8, bark));
  for (int i = 0; i < 3; ++i) {
    float base = height * (0.2f + 0.25f * i);
    float r = height * (0.32f - 0.08f * i) * jitter;
    m.Append(Cone(r, height * 0.45f, 10, i == 2 ? snow : needles), {0, base, 0});
  }
  return m;
}

Mesh Rock(float radius, uint64_t seed) {
  Mesh m = Sphere(radius, 6, 9, {0.5f, 0.5f, 0.53f, 1});
  m.name = "rock";
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    Vec3& p = m.positions[i];
    Vec3 dir = p.Normalized();
    float k = 0.75f + 0.5f * Noise(dir.x * 2 + 5, dir.z * 2 + dir.y * 3, seed);
    p = p * k;
    p.y = std::max(p.y * 0.7f, -radius * 0.2f);
  }
  // The seam vertices of the sphere share positions; equal noise keeps the surface closed.
  m.RecalculateNormals();
  for (std::size_t i = 0; i < m.positions.size(); ++i)
    if (m.normals[i].y > 0.6f) m.colors[i] = {0.9f, 0.92f, 0.96f, 1};
  return m;
}

Mesh Car(Color body) {
  Mesh m;
  m.name = "car";
  Color dark{0.12f, 0.12f, 0.13f, 1}, glass{0.35f, 0.45f, 0.55f, 1};
  m.Append(Box({1.8f, 0.7f, 4.0f}, body), {0, 0.75f, 0});
  m.Append(Box({1.6f, 0.6f, 2.0f}, Shade(body, 0.9f)), {0, 1.4f, -0.3f});
  m.Append(Box({1.5f, 0.45f, 0.05f}, glass), {0, 1.4f, 0.71f});
  for (float x : {-0.9f, 0.9f})
    for (float z : {-1.3f, 1.3f})
      m.Append(Cylinder(0.35f, 0.25f, 12, dark), {x + (x < 0 ? -0.12f : 0.12f), 0.35f, z},
               Quat::Euler(0, 0, 90));
  return m;
}

Mesh Cabin(Vec3 size) {
  Mesh m;
  m.name = "cabin";
  Color wood{0.45f, 0.3f, 0.18f, 1}, snow{0.92f, 0.94f, 0.98f, 1}, floor{0.36f, 0.24f, 0.14f, 1};
  const float t = kCabinDoor.z, floorTop = 0.15f, base = -0.6f;
  const Vec3 door = kCabinDoor;
  const float hx = size.x * 0.5f, hz = size.z * 0.5f;
  // The floor on its foundation, then the walls standing on it.
  m.Append(Box({size.x, floorTop - base, size.z}, floor), {0, (floorTop + base) * 0.5f, 0});
  const float wallY = floorTop + size.y * 0.5f;
  m.Append(Box({size.x, size.y, t}, wood), {0, wallY, -hz + t * 0.5f});
  for (float side : {-1.0f, 1.0f})
    m.Append(Box({t, size.y, size.z - 2 * t}, wood), {side * (hx - t * 0.5f), wallY, 0});
  // The front wall around the doorway.
  const float jamb = hx - door.x * 0.5f;
  for (float side : {-1.0f, 1.0f})
    m.Append(Box({jamb, size.y, t}, wood), {side * (hx - jamb * 0.5f), wallY, hz - t * 0.5f});
  m.Append(Box({door.x, size.y - door.y, t}, wood),
           {0, floorTop + door.y + (size.y - door.y) * 0.5f, hz - t * 0.5f});
  // Two roof slabs meeting at the ridge.
  const float slope = 30;
  const float w = size.x * 0.5f / std::cos(slope * kDeg2Rad) + 0.3f;
  const float rise = std::tan(slope * kDeg2Rad) * size.x * 0.25f;
  const float eaves = floorTop + size.y;
  m.Append(Box({w, 0.2f, size.z + 0.6f}, snow), {-size.x * 0.25f, eaves + rise, 0},
           Quat::Euler(0, 0, slope));
  m.Append(Box({w, 0.2f, size.z + 0.6f}, snow), {size.x * 0.25f, eaves + rise, 0},
           Quat::Euler(0, 0, -slope));
  // The gables under the roof, in four steps up to the ridge.
  const float ridge = 2 * rise, step = ridge / 4;
  for (float z : {-hz + t * 0.5f, hz - t * 0.5f})
    for (int i = 0; i < 4; ++i)
      m.Append(Box({size.x * (1 - (i + 0.5f) / 4), step, t}, wood),
               {0, eaves + step * (i + 0.5f), z});
  return m;
}

Mesh Door() {
  Mesh m;
  m.name = "door";
  Color plank{0.25f, 0.16f, 0.09f, 1}, metal{0.2f, 0.2f, 0.22f, 1};
  const Vec3 d = kCabinDoor;
  m.Append(Box({d.x - 0.04f, d.y - 0.02f, 0.06f}, plank), {d.x * 0.5f, d.y * 0.5f, 0});
  m.Append(Box({0.08f, 0.08f, 0.1f}, metal), {d.x - 0.2f, d.y * 0.48f, 0.06f});
  return m;
}

Mesh Campfire() {
  Mesh m;
  m.name = "campfire";
  Color log{0.3f, 0.18f, 0.1f, 1}, ember{1.0f, 0.45f, 0.1f, 1}, stone{0.4f, 0.4f, 0.42f, 1};
  for (int i = 0; i < 4; ++i)
    m.Append(Box({0.12f, 0.12f, 0.9f}, log), {0, 0.12f, 0}, Quat::Euler(-20, 45.0f * i, 0));
  m.Append(Sphere(0.18f, 4, 6, ember), {0, 0.15f, 0});
  for (int i = 0; i < 8; ++i) {
    float a = 2 * kPi * i / 8;
    m.Append(Box({0.2f, 0.15f, 0.2f}, stone), {std::cos(a) * 0.6f, 0.07f, std::sin(a) * 0.6f});
  }
  return m;
}

void BuildRig(World& world, GameObject& root, RigKind kind, Color color) {
  struct Part {
    const char* name;
    const char* parent;
    Vec3 joint;       // joint position in the parent joint's space
    Vec3 size;        // box size
    Vec3 meshOffset;  // box centre from the joint
  };
  const float s = kind == RigKind::Monster ? 1.35f : 1.0f;
  const float limb = kind == RigKind::Scarecrow ? 0.06f : 0.12f;
  const Part parts[] = {
      {"Hips", nullptr, {0, 0.95f, 0}, {0.34f, 0.2f, 0.2f}, {0, 0, 0}},
      {"Spine", "Hips", {0, 0.1f, 0}, {0.38f, 0.55f, 0.22f}, {0, 0.28f, 0}},
      {"Head", "Spine", {0, 0.6f, 0}, {0.24f, 0.26f, 0.24f}, {0, 0.15f, 0}},
      {"LeftUpperArm", "Spine", {-0.25f, 0.5f, 0}, {limb, 0.3f, limb}, {0, -0.15f, 0}},
      {"LeftLowerArm",
       "LeftUpperArm",
       {0, -0.3f, 0},
       {limb * 0.9f, 0.28f, limb * 0.9f},
       {0, -0.14f, 0}},
      {"RightUpperArm", "Spine", {0.25f, 0.5f, 0}, {limb, 0.3f, limb}, {0, -0.15f, 0}},
      {"RightLowerArm",
       "RightUpperArm",
       {0, -0.3f, 0},
       {limb * 0.9f, 0.28f, limb * 0.9f},
       {0, -0.14f, 0}},
      {"LeftUpperLeg",
       "Hips",
       {-0.1f, -0.08f, 0},
       {limb * 1.2f, 0.42f, limb * 1.2f},
       {0, -0.21f, 0}},
      {"LeftLowerLeg", "LeftUpperLeg", {0, -0.42f, 0}, {limb, 0.42f, limb}, {0, -0.21f, 0}},
      {"RightUpperLeg",
       "Hips",
       {0.1f, -0.08f, 0},
       {limb * 1.2f, 0.42f, limb * 1.2f},
       {0, -0.21f, 0}},
      {"RightLowerLeg", "RightUpperLeg", {0, -0.42f, 0}, {limb, 0.42f, limb}, {0, -0.21f, 0}},
  };
  auto material = std::make_shared<Material>("Lit");
  std::map<std::string, GameObject*, std::less<>> joints;
  for (const Part& p : parts) {
    GameObject* parent = p.parent ? joints[p.parent] : &root;
    GameObject& joint = world.CreateObject(p.name, parent);
    joint.transform().SetLocalPosition(p.joint * s);
    joints[p.name] = &joint;
    GameObject& meshObj = world.CreateObject(std::string(p.name) + "Mesh", &joint);
    meshObj.transform().SetLocalPosition(p.meshOffset * s);
    auto& r = meshObj.AddComponent<MeshRenderer>();
    Color c = color;
    if (std::string_view(p.name) == "Head")
      c = kind == RigKind::Scarecrow ? Color{0.85f, 0.7f, 0.35f, 1} : Shade(color, 1.15f);
    r.mesh = std::make_shared<Mesh>(Box(p.size * s, c));
    r.material = material;
  }
  if (kind == RigKind::Monster) {
    // Six eyes across the face.
    GameObject& eyes = world.CreateObject("Eyes", joints["Head"]);
    auto& r = eyes.AddComponent<MeshRenderer>();
    Mesh m;
    for (int i = 0; i < 6; ++i)
      m.Append(Box({0.04f, 0.04f, 0.02f}, {1, 0.85f, 0.2f, 1}),
               {(i % 3 - 1) * 0.07f * s, (0.17f + 0.06f * (i / 3)) * s, 0.125f * s});
    r.mesh = std::make_shared<Mesh>(std::move(m));
    r.material = std::make_shared<Material>("Unlit");
  }
}

Texture FrostTexture(int size, uint64_t seed) {
  Texture t;
  t.name = "frost";
  t.width = t.height = std::max(size, 4);
  t.rgba.resize(std::size_t(t.width) * t.height * 4);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      float u = float(x) / t.width, v = float(y) / t.height;
      // Crystals gather at the edges: opaque there, clear in the middle.
      float edge = std::max(std::abs(u - 0.5f), std::abs(v - 0.5f)) * 2;
      float n = Noise(u * 24, v * 24, seed) * 0.5f + Noise(u * 64, v * 64, seed + 9) * 0.5f;
      float a = std::clamp(edge * 1.1f - 0.35f + (n - 0.5f) * 0.6f, 0.0f, 1.0f);
      uint8_t* p = &t.rgba[(std::size_t(y) * t.width + x) * 4];
      p[0] = uint8_t(205 + 50 * n);
      p[1] = uint8_t(220 + 35 * n);
      p[2] = 255;
      p[3] = uint8_t(a * 255);
    }
  return t;
}

Texture FrostNormals(const Texture& frost) {
  Texture t;
  t.name = "frost-normals";
  t.width = frost.width;
  t.height = frost.height;
  t.rgba.resize(frost.rgba.size());
  auto h = [&](int x, int y) {
    x = std::clamp(x, 0, frost.width - 1);
    y = std::clamp(y, 0, frost.height - 1);
    return frost.rgba[(std::size_t(y) * frost.width + x) * 4 + 3] / 255.0f;
  };
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      Vec3 n = Vec3{h(x - 1, y) - h(x + 1, y), h(x, y - 1) - h(x, y + 1), 0.25f}.Normalized();
      uint8_t* p = &t.rgba[(std::size_t(y) * t.width + x) * 4];
      p[0] = uint8_t((n.x * 0.5f + 0.5f) * 255);
      p[1] = uint8_t((n.y * 0.5f + 0.5f) * 255);
      p[2] = uint8_t((n.z * 0.5f + 0.5f) * 255);
      p[3] = 255;
    }
  return t;
}

}  // namespace sb::procedural
