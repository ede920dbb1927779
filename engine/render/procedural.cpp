// Procedural models of the valley: primitives, terrain, firs, rocks, the car, cabins, the
// campfire and the frost image.
#include <algorithm>
#include <cmath>

#include "engine/render/procedural_parts.h"
#include "platform/render.h"

namespace sb::procedural {

namespace parts {

uint32_t Vertex(Mesh& m, Vec3 p, Vec3 n, Color c) {
  m.positions.push_back(p);
  m.normals.push_back(n);
  m.colors.push_back(c);
  return static_cast<uint32_t>(m.positions.size() - 1);
}

void Triangle(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 outward, Color color) {
  Vec3 n = Cross(b - a, c - a);
  if (Dot(n, outward) < 0) {
    std::swap(b, c);
    n = -n;
  }
  n = n.SqrLength() > 1e-12f ? n.Normalized() : outward.Normalized();
  const uint32_t i = Vertex(m, a, n, color);
  Vertex(m, b, n, color);
  Vertex(m, c, n, color);
  m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
}

void Quad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, Color color) {
  Triangle(m, a, b, c, outward, color);
  Triangle(m, a, c, d, outward, color);
}

float Hash(int x, int z, uint64_t seed) {
  uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ (uint64_t(uint32_t(x)) * 0xBF58476D1CE4E5B9ull) ^
               (uint64_t(uint32_t(z)) * 0x94D049BB133111EBull);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return float(h & 0xFFFFFF) / float(0xFFFFFF);
}

float Noise(float x, float z, uint64_t seed) {
  const int ix = int(std::floor(x)), iz = int(std::floor(z));
  float fx = x - float(ix), fz = z - float(iz);
  fx = fx * fx * (3 - 2 * fx);
  fz = fz * fz * (3 - 2 * fz);
  const float a = Hash(ix, iz, seed), b = Hash(ix + 1, iz, seed);
  const float c = Hash(ix, iz + 1, seed), d = Hash(ix + 1, iz + 1, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fz;
}

Color Shade(Color c, float f) {
  return {std::min(c.r * f, 1.0f), std::min(c.g * f, 1.0f), std::min(c.b * f, 1.0f), c.a};
}

Color Vary(Color c, float amount, float h) {
  return Shade(c, 1 + (h * 2 - 1) * amount);
}

}  // namespace parts

using namespace parts;

namespace {

const Color kSnow{0.93f, 0.95f, 1.0f, 1};
const Color kBark{0.30f, 0.20f, 0.13f, 1};

}  // namespace

// ---------------------------------------------------------------------------------------
// Primitives

Mesh Box(Vec3 size, Color color) {
  Mesh m = TaperedBox(size.x, size.z, size.x, size.z, size.y, color);
  for (Vec3& p : m.positions) p.y -= size.y * 0.5f;
  m.name = "box";
  return m;
}

Mesh TaperedBox(float bw, float bd, float tw, float td, float h, Color color) {
  Mesh m;
  m.name = "tapered box";
  const float x0 = bw * 0.5f, z0 = bd * 0.5f, x1 = tw * 0.5f, z1 = td * 0.5f;
  const Vec3 b[4] = {{-x0, 0, -z0}, {x0, 0, -z0}, {x0, 0, z0}, {-x0, 0, z0}};
  const Vec3 t[4] = {{-x1, h, -z1}, {x1, h, -z1}, {x1, h, z1}, {-x1, h, z1}};
  Quad(m, b[0], b[1], b[2], b[3], {0, -1, 0}, color);
  Quad(m, t[0], t[1], t[2], t[3], {0, 1, 0}, color);
  const Vec3 out[4] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    Quad(m, b[i], b[j], t[j], t[i], out[i], color);
  }
  return m;
}

Mesh Sphere(float radius, int rings, int segments, Color color) {
  Mesh m;
  m.name = "sphere";
  rings = std::max(rings, 2);
  segments = std::max(segments, 3);
  for (int r = 0; r <= rings; ++r) {
    const float phi = kPi * float(r) / float(rings);
    for (int s = 0; s <= segments; ++s) {
      const float th = 2 * kPi * float(s) / float(segments);
      const Vec3 n{std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      Vertex(m, n * radius, n, color);
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = uint32_t(r * (segments + 1) + s), b = a + 1,
                     c = a + uint32_t(segments) + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
    }
  return m;
}

namespace {

// profile: (radius, height) from bottom to top.
Mesh Lathe(const std::vector<std::pair<float, float>>& profile, int segments, Color color) {
  Mesh m;
  segments = std::max(segments, 3);
  for (auto [r, y] : profile)
    for (int s = 0; s <= segments; ++s) {
      const float th = 2 * kPi * float(s) / float(segments);
      Vertex(m, {std::cos(th) * r, y, std::sin(th) * r}, {}, color);
    }
  for (std::size_t i = 0; i + 1 < profile.size(); ++i)
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = uint32_t(i * std::size_t(segments + 1) + std::size_t(s)), b = a + 1,
                     c = a + uint32_t(segments) + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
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

Mesh Faceted(const Mesh& src) {
  Mesh m;
  m.name = src.name;
  const std::size_t n = src.positions.size();
  const bool glows = !src.emission.empty();
  for (std::size_t i = 0; i + 2 < src.indices.size(); i += 3) {
    const uint32_t k[3] = {src.indices[i], src.indices[i + 1], src.indices[i + 2]};
    if (k[0] >= n || k[1] >= n || k[2] >= n) continue;
    const Vec3 a = src.positions[k[0]], b = src.positions[k[1]], c = src.positions[k[2]];
    Vec3 face = Cross(b - a, c - a);
    if (face.SqrLength() < 1e-14f) continue;  // no area, nothing to see
    face = face.Normalized();
    for (uint32_t v : k) {
      Vertex(m, src.positions[v], face, v < src.colors.size() ? src.colors[v] : Color::White());
      if (glows) m.emission.push_back(v < src.emission.size() ? src.emission[v] : 0.0f);
    }
    const auto base = uint32_t(m.positions.size() - 3);
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
  }
  return m;
}

void SetEmission(Mesh& mesh, float amount) {
  mesh.emission.assign(mesh.positions.size(), amount);
  ++mesh.version;
}

void SnowOnTop(Mesh& m, float above, Color snow) {
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const uint32_t a = m.indices[i];
    if (a >= m.normals.size() || m.normals[a].y <= above) continue;
    const Vec3 p = m.positions[a];
    const Color c = Vary(snow, 0.03f, Hash(int(p.x * 13), int(p.z * 13 + p.y * 7), 5));
    for (int k = 0; k < 3; ++k)
      if (m.indices[i + std::size_t(k)] < m.colors.size())
        m.colors[m.indices[i + std::size_t(k)]] = c;
  }
  ++m.version;
}

// ---------------------------------------------------------------------------------------
// Terrain

float TerrainHeight(const TerrainOptions& o, float x, float z) {
  const float half = float(o.cells) * o.cellSize * 0.5f;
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
  const float half = float(n) * o.cellSize * 0.5f;
  for (int iz = 0; iz <= n; ++iz)
    for (int ix = 0; ix <= n; ++ix) {
      const float x = float(ix) * o.cellSize - half, z = float(iz) * o.cellSize - half;
      Vertex(m, {x, TerrainHeight(o, x, z), z}, {}, kSnow);
    }
  for (int iz = 0; iz < n; ++iz)
    for (int ix = 0; ix < n; ++ix) {
      const uint32_t a = uint32_t(iz * (n + 1) + ix), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  m.RecalculateNormals();
  // Snow everywhere: drifts catch a little more light, hollows hold a bluer shade; bare rock
  // shows where the rim is steep and high.
  const Color hollow{0.80f, 0.85f, 0.97f, 1}, drift{0.97f, 0.98f, 1.0f, 1};
  const Color stone{0.36f, 0.36f, 0.40f, 1};
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const Vec3 p = m.positions[i];
    const float broad = Noise(p.x * 0.045f, p.z * 0.045f, o.seed + 7);
    const float fine = Noise(p.x * 0.21f, p.z * 0.21f, o.seed + 8);
    const float v = std::clamp(broad * 0.7f + fine * 0.3f, 0.0f, 1.0f);
    Color c = v < 0.5f ? LerpColor(hollow, kSnow, v * 2) : LerpColor(kSnow, drift, v * 2 - 1);
    const float high =
        std::clamp((p.y - o.valleyFloor - o.height * 0.45f) / (o.height * 0.4f), 0.0f, 1.0f);
    const float steep = std::clamp((0.93f - m.normals[i].y) / 0.2f, 0.0f, 1.0f);
    const float rock = high * steep * (0.6f + 0.4f * fine);
    c = LerpColor(c, Vary(stone, 0.12f, fine), rock * 0.85f);
    m.colors[i] = c;
  }
  // Faceted, each facet in one shade of its corners with a touch of its own: wind-packed snow
  // catching the low light face by face.
  m = Faceted(m);
  for (std::size_t i = 0; i + 2 < m.colors.size(); i += 3) {
    const Color a = m.colors[i], b = m.colors[i + 1], c = m.colors[i + 2];
    const Color mean{(a.r + b.r + c.r) / 3, (a.g + b.g + c.g) / 3, (a.b + b.b + c.b) / 3, 1};
    const Vec3 p = m.positions[i];
    const Color f = Vary(mean, 0.025f, Hash(int(p.x * 3), int(p.z * 3), o.seed + 9));
    m.colors[i] = m.colors[i + 1] = m.colors[i + 2] = f;
  }
  m.name = "terrain";
  return m;
}

// ---------------------------------------------------------------------------------------
// Props

Mesh Tree(float height, uint64_t seed) {
  Mesh m;
  const float jitter = 0.85f + 0.3f * Hash(int(seed), 3, seed);
  const Color needles = Vary({0.10f, 0.27f, 0.17f, 1}, 0.15f, Hash(int(seed), 9, seed));
  const Color deep = Shade(needles, 0.6f);
  const float snowiness = 0.35f + 0.5f * Hash(int(seed), 11, seed);  // how far snow reaches down
  m.Append(Cylinder(height * 0.045f, height * 0.3f, 6, kBark));
  // Layers of drooping branches, widest at the bottom, each a skirt around the stem: dark
  // needles below, snow lying on its upper slope.
  const int layers = 5;
  const int seg = 7;
  for (int i = 0; i < layers; ++i) {
    const float t = float(i) / float(layers - 1);
    const float base = height * (0.18f + 0.62f * t);
    const float r = height * (0.34f - 0.24f * t) * jitter;
    const float tall = height * (0.30f - 0.08f * t);
    const Vec3 apex{0, base + tall, 0};
    const Vec3 under{0, base + tall * 0.15f, 0};
    std::vector<Vec3> rim, line;
    for (int s = 0; s < seg; ++s) {
      const float a = 2 * kPi * (float(s) + 0.5f * float(i % 2)) / float(seg);
      const float h = Hash(s, i, seed);
      const float rr = r * (0.85f + 0.3f * h);
      const Vec3 dir{std::cos(a), 0, std::sin(a)};
      rim.push_back(dir * rr + Vec3{0, base - height * 0.03f * h, 0});
      line.push_back(dir * (rr * 0.55f) + Vec3{0, base + tall * 0.38f, 0});
    }
    const bool snowy = t > 1 - snowiness - 0.2f;
    for (int s = 0; s < seg; ++s) {
      const int k = (s + 1) % seg;
      const Vec3 mid = (rim[std::size_t(s)] + rim[std::size_t(k)]) * 0.5f;
      const Vec3 out = Vec3{mid.x, 0.6f * r, mid.z};
      Quad(m, rim[std::size_t(s)], rim[std::size_t(k)], line[std::size_t(k)], line[std::size_t(s)],
           out, Vary(needles, 0.08f, Hash(s, i + 20, seed)));
      Triangle(m, line[std::size_t(s)], line[std::size_t(k)], apex, out,
               snowy ? Vary(kSnow, 0.03f, Hash(s, i + 40, seed)) : needles);
      Triangle(m, rim[std::size_t(s)], rim[std::size_t(k)], under, {mid.x, -r, mid.z}, deep);
    }
  }
  m.name = "tree";
  return m;
}

Mesh Rock(float radius, uint64_t seed) {
  Mesh m = Sphere(radius, 5, 7, {0.45f, 0.45f, 0.5f, 1});
  for (Vec3& p : m.positions) {
    const Vec3 dir = p.Normalized();
    const float k = 0.7f + 0.6f * Noise(dir.x * 2.5f + 5, dir.z * 2.5f + dir.y * 3, seed);
    p = p * k;
    p.y = std::max(p.y * 0.9f, -radius * 0.3f);  // its foot sunk in the snow
  }
  m = Faceted(m);
  // Stone varies face by face, between a cold grey and a warmer brown.
  const Color grey{0.42f, 0.43f, 0.48f, 1}, brown{0.40f, 0.36f, 0.33f, 1};
  for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
    const Color c =
        Vary(LerpColor(grey, brown, Hash(int(i), 1, seed)), 0.12f, Hash(int(i), 2, seed));
    for (std::size_t k = 0; k < 3; ++k) m.colors[i + k] = c;
  }
  SnowOnTop(m, 0.55f, kSnow);
  m.name = "rock";
  return m;
}

Mesh Car(Color body, float buried) {
  buried = std::clamp(buried, 0.0f, 1.0f);
  Mesh car;
  const Color dark{0.10f, 0.10f, 0.11f, 1}, glass{0.22f, 0.28f, 0.36f, 1},
      chrome{0.55f, 0.56f, 0.58f, 1}, lamp{0.85f, 0.82f, 0.7f, 1};
  // Body: a low hull, a cabin narrowing to its roof, bumpers, lamps.
  Mesh hull = TaperedBox(1.8f, 4.0f, 1.72f, 3.9f, 0.62f, body);
  car.Append(hull, {0, 0.42f, 0});
  car.Append(TaperedBox(1.62f, 2.1f, 1.36f, 1.5f, 0.56f, Shade(body, 0.92f)), {0, 1.04f, -0.3f});
  car.Append(TaperedBox(1.46f, 0.06f, 1.24f, 0.06f, 0.46f, glass), {0, 1.08f, 0.74f},
             Quat::Euler(-28, 0, 0));
  car.Append(TaperedBox(1.46f, 0.06f, 1.24f, 0.06f, 0.44f, glass), {0, 1.08f, -1.36f},
             Quat::Euler(24, 0, 0));
  for (float side : {-1.0f, 1.0f})
    car.Append(Box({0.04f, 0.38f, 1.6f}, glass), {side * 0.79f, 1.3f, -0.3f});
  for (float z : {-2.03f, 2.03f}) car.Append(Box({1.84f, 0.16f, 0.1f}, chrome), {0, 0.5f, z});
  for (float x : {-0.62f, 0.62f}) car.Append(Box({0.32f, 0.16f, 0.04f}, lamp), {x, 0.78f, 2.01f});
  for (float x : {-0.9f, 0.9f})
    for (float z : {-1.3f, 1.3f})
      car.Append(Cylinder(0.36f, 0.26f, 10, dark), {x + (x < 0 ? -0.13f : 0.13f), 0.36f, z},
                 Quat::Euler(0, 0, 90));
  // Snow on the roof, the bonnet and the boot lid.
  car.Append(TaperedBox(1.32f, 1.46f, 1.1f, 1.2f, 0.12f, kSnow), {0, 1.6f, -0.3f});
  car.Append(TaperedBox(1.6f, 1.0f, 1.3f, 0.7f, 0.1f, kSnow), {0, 1.04f, 1.45f});
  car.Append(TaperedBox(1.5f, 0.6f, 1.2f, 0.4f, 0.08f, kSnow), {0, 1.04f, -1.75f});
  Mesh m = Faceted(car);
  if (buried > 0) {
    // The wind has banked the snow around it in soft mounds: up one flank towards the windows,
    // half way up the wheels on the other, over the bonnet; the car itself stays where it
    // stands, so fitted wheels sit right.
    Mesh drift;
    auto mound = [&](Vec3 at, Vec3 radii, float seed) {
      Mesh dome = Sphere(1, 6, 10, kSnow);
      for (Vec3& p : dome.positions) {
        const Vec3 d = p.Normalized();
        const float lump = 0.9f + 0.2f * Noise(d.x * 3 + seed, d.z * 3 + 7, 17);
        p = Vec3{p.x * radii.x * lump, std::max(p.y, -0.1f) * radii.y, p.z * radii.z * lump};
      }
      drift.Append(dome, at);
    };
    mound({0, -0.05f, 0.1f}, {1.3f, 1.2f * buried + 0.1f, 2.6f}, 2);
    mound({-1.05f, -0.05f, 0.1f}, {0.9f, 1.5f * buried + 0.1f, 2.3f}, 5);
    mound({1.0f, -0.05f, -0.2f}, {0.6f, 0.9f * buried + 0.1f, 1.9f}, 9);
    mound({0, -0.05f, 2.0f}, {1.1f, 0.95f * buried + 0.1f, 0.8f}, 13);
    drift = Faceted(drift);
    for (std::size_t i = 0; i < drift.colors.size(); ++i)
      drift.colors[i] = Vary(kSnow, 0.04f, Hash(int(i / 3), 4, 17));
    m.Append(drift);
  }
  m.name = "car";
  return m;
}

namespace {

const Color kWood{0.46f, 0.30f, 0.18f, 1}, kPost{0.28f, 0.18f, 0.11f, 1};
constexpr float kBoard = 0.3f;  // the height of a wall board

// A stretch of wall made of horizontal boards, `length` long, from `y0` to `y1`, its middle
// at `centre` (height aside) and its outside facing `out`; `t` thick. Boards lie on one grid of
// rows from `rowsFrom`, so stretches beside a doorway line up; every board a slightly different
// wood, every other one standing a little proud.
void Boards(Mesh& m, Vec3 centre, Vec3 out, float length, float y0, float y1, float t,
            float rowsFrom, uint64_t seed) {
  const Quat turn = Quat::LookRotation(out);  // the board's +Z faces out
  for (int row = int(std::floor((y0 - rowsFrom) / kBoard + 1e-4f));; ++row) {
    const float b0 = std::max(y0, rowsFrom + float(row) * kBoard);
    const float b1 = std::min(y1, rowsFrom + float(row + 1) * kBoard);
    if (b0 >= y1 - 1e-4f) break;
    if (b1 - b0 < 1e-3f) continue;
    const Color c = Vary(kWood, 0.14f, Hash(row, int(seed), seed));
    const float gap = b1 - b0 > kBoard * 0.5f ? 0.012f : 0;  // a dark seam between boards
    m.Append(Box({length, b1 - b0 - gap, t}, c),
             Vec3{centre.x, (b0 + b1) * 0.5f, centre.z} + out * (0.012f * float(row % 2)), turn);
  }
}

// A lit window in a wall whose outer face is at `face`, facing `out`: a dark frame and a
// snowy sill outside, glowing panes outside and in (the wall is `t` thick).
void Window(Mesh& m, Vec3 face, Vec3 out, float t, float w, float h, Color glow) {
  const Quat turn = Quat::LookRotation(out);
  m.Append(Box({w + 0.18f, h + 0.18f, 0.05f}, kPost), face + out * 0.025f, turn);
  Mesh glass = Box({w, h, 0.02f}, glow);
  SetEmission(glass, 1.9f);  // a dim pane lit from within: it barely takes light from outside
  m.Append(glass, face + out * 0.06f, turn);
  m.Append(glass, face - out * (t + 0.012f), turn);
  m.Append(Box({w, 0.05f, 0.03f}, kPost), face + out * 0.08f, turn);
  m.Append(Box({0.05f, h, 0.03f}, kPost), face + out * 0.08f, turn);
  m.Append(Box({w + 0.3f, 0.07f, 0.16f}, kSnow), face + out * 0.08f - Vec3{0, h * 0.5f + 0.1f, 0},
           turn);
}

// A cabin's measures, shared by the parts below.
struct CabinShape {
  float t, floorTop, base;  // the walls' thickness, the floor's top, the foundation's bottom
  Vec3 door;
  float w, h, d, hx, hz;
  float top, doorTop;  // the walls' top, the doorway's
  Color stone;
  float slope, rise;  // the roof's pitch (degrees) and how far the ridge stands over the walls
  explicit CabinShape(Vec3 size)
      : t(kCabinDoor.z),
        floorTop(0.15f),
        base(-0.6f),
        door(kCabinDoor),
        w(size.x),
        h(size.y),
        d(size.z),
        hx(w * 0.5f),
        hz(d * 0.5f),
        top(floorTop + h),
        doorTop(floorTop + door.y),
        stone{0.38f, 0.37f, 0.40f, 1},
        slope(32),
        rise(std::tan(slope * kDeg2Rad) * hx) {}
};

// The floor on its foundation, a stone footing showing around it (not across the doorway).
void CabinFloor(Mesh& m, const CabinShape& c) {
  const Color floor{0.36f, 0.24f, 0.14f, 1};
  m.Append(Box({c.w, c.floorTop - c.base, c.d}, floor), {0, (c.floorTop + c.base) * 0.5f, 0});
  auto footing = [&](Vec3 at, Vec3 sz) { m.Append(Box(sz, Vary(c.stone, 0.1f, at.x + at.z)), at); };
  footing({0, 0, -c.hz - 0.04f}, {c.w + 0.16f, 0.6f, 0.08f});
  for (float side : {-1.0f, 1.0f}) {
    footing({side * (c.hx + 0.04f), 0, 0}, {0.08f, 0.6f, c.d + 0.16f});
    const float piece = c.hx - c.door.x * 0.5f;
    footing({side * (c.hx - piece * 0.5f + 0.04f), 0, c.hz + 0.04f}, {piece + 0.08f, 0.6f, 0.08f});
  }
}

// Boarded walls standing on the floor: back, sides between them, the front around the
// doorway (jambs up to the row the door's top falls in, a lintel over it).
void CabinWalls(Mesh& m, const CabinShape& c) {
  const float t = c.t, floorTop = c.floorTop, top = c.top, hx = c.hx, hz = c.hz;
  Boards(m, {0, 0, -hz + t * 0.5f}, {0, 0, -1}, c.w, floorTop, top, t, floorTop, 1);
  for (float side : {-1.0f, 1.0f})
    Boards(m, {side * (hx - t * 0.5f), 0, 0}, {side, 0, 0}, c.d - 2 * t, floorTop, top, t, floorTop,
           side < 0 ? 2 : 3);
  const float split =
      std::min(top, floorTop + std::ceil((c.door.y - 1e-4f) / kBoard) * kBoard);  // a row's top
  const float jamb = hx - c.door.x * 0.5f;
  for (float side : {-1.0f, 1.0f})
    Boards(m, {side * (hx - jamb * 0.5f), 0, hz - t * 0.5f}, {0, 0, 1}, jamb, floorTop, split, t,
           floorTop, 4);
  if (split > c.doorTop + 1e-3f)
    m.Append(Box({c.door.x, split - c.doorTop, t}, kWood),
             {0, (c.doorTop + split) * 0.5f, hz - t * 0.5f});
  if (top > split) Boards(m, {0, 0, hz - t * 0.5f}, {0, 0, 1}, c.w, split, top, t, floorTop, 4);
}

// Corner posts and the doorway's frame, outside the walls; lit windows: two at the front
// either side of the door, one in each side wall.
void CabinPostsAndWindows(Mesh& m, const CabinShape& c) {
  const Color glow{0.5f, 0.26f, 0.08f, 1};
  const float hx = c.hx, hz = c.hz, h = c.h, floorTop = c.floorTop;
  for (float x : {-hx, hx})
    for (float z : {-hz, hz}) m.Append(Box({0.22f, h, 0.22f}, kPost), {x, floorTop + h * 0.5f, z});
  for (float side : {-1.0f, 1.0f})
    m.Append(Box({0.1f, c.door.y + 0.1f, 0.05f}, kPost),
             {side * (c.door.x * 0.5f + 0.05f), floorTop + (c.door.y + 0.1f) * 0.5f, hz + 0.025f});
  m.Append(Box({c.door.x + 0.2f, 0.1f, 0.05f}, kPost), {0, c.doorTop + 0.05f, hz + 0.025f});
  const float wy = floorTop + h * 0.55f;
  const float fx = (hx + c.door.x * 0.5f + 0.12f) * 0.5f;
  const float fw = std::min(0.8f, (hx - c.door.x * 0.5f - 0.3f) * 0.8f);
  for (float side : {-1.0f, 1.0f}) {
    Window(m, {side * fx, wy, hz}, {0, 0, 1}, c.t, fw, 0.7f, glow);
    Window(m, {side * hx, wy, 0}, {side, 0, 0}, c.t, std::min(0.9f, c.d * 0.3f), 0.7f, glow);
  }
}

// The gables (boards shortening towards the ridge), and the roof: two slabs meeting at the
// ridge, dark wood under a thick layer of snow that overhangs the eaves, a snow ridge on top.
void CabinRoof(Mesh& m, const CabinShape& c) {
  const Color roofWood{0.22f, 0.14f, 0.09f, 1};
  const float t = c.t, top = c.top, rise = c.rise, hx = c.hx, hz = c.hz, d = c.d;
  const int rows = 5;
  for (float z : {-hz + t * 0.5f, hz - t * 0.5f})
    for (int i = 0; i < rows; ++i) {
      const float y0 = top + rise * float(i) / float(rows);
      const float len = c.w * (1 - (float(i) + 0.5f) / float(rows));
      m.Append(
          Box({len, rise / float(rows) * 0.95f, t}, Vary(kWood, 0.12f, Hash(i, int(z * 10), 9))),
          {0, y0 + rise / float(rows) * 0.5f, z});
    }
  const float over = 0.45f;
  const float slab = hx / std::cos(c.slope * kDeg2Rad) + over;
  for (float side : {-1.0f, 1.0f}) {
    const Quat tilt = Quat::Euler(0, 0, -side * c.slope);
    const Vec3 along = tilt * Vec3{side, 0, 0};  // down the slope
    const Vec3 normal = tilt * Vec3{0, 1, 0};
    const Vec3 mid = Vec3{0, top + rise, 0} + along * (slab * 0.5f - 0.05f);
    m.Append(Box({slab, 0.14f, d + 0.9f}, roofWood), mid + normal * 0.07f, tilt);
    m.Append(Box({slab + 0.06f, 0.26f, d + 1.0f}, kSnow), mid + normal * 0.27f, tilt);
  }
  m.Append(Box({0.5f, 0.3f, d + 1.0f}, kSnow), {0, top + rise + 0.42f, 0}, Quat::Euler(0, 0, 45));
}

// A stone chimney rising through the roof at the back, capped with snow; snow banked against
// the sides and the back (the front is kept clear for the door).
void CabinChimneyAndSnow(Mesh& m, const CabinShape& c) {
  const float hx = c.hx, hz = c.hz, w = c.w, d = c.d;
  const float cx = hx * 0.45f, roofAt = c.top + c.rise * 0.55f;
  m.Append(Box({0.6f, 1.5f, 0.6f}, c.stone), {cx, roofAt + 0.45f, -hz * 0.45f});
  m.Append(Box({0.7f, 0.14f, 0.7f}, kSnow), {cx, roofAt + 1.25f, -hz * 0.45f});
  for (float side : {-1.0f, 1.0f}) {
    m.Append(TaperedBox(0.9f, d + 0.6f, 0.1f, d + 0.4f, 0.45f, kSnow),
             {side * (hx + 0.4f), -0.1f, 0});
    m.Append(TaperedBox(w * 0.3f, 0.8f, w * 0.26f, 0.1f, 0.35f, kSnow),
             {side * w * 0.3f, -0.1f, -hz - 0.4f});
  }
}

}  // namespace

Mesh Cabin(Vec3 size) {
  Mesh m;
  const CabinShape c(size);
  CabinFloor(m, c);
  CabinWalls(m, c);
  CabinPostsAndWindows(m, c);
  CabinRoof(m, c);
  CabinChimneyAndSnow(m, c);
  m = Faceted(m);
  m.name = "cabin";
  return m;
}

Mesh Door() {
  Mesh m;
  const Color plank{0.27f, 0.17f, 0.1f, 1}, metal{0.2f, 0.2f, 0.22f, 1};
  const Vec3 d = kCabinDoor;
  const float width = d.x - 0.04f, height = d.y - 0.02f;
  // Vertical planks, braced across their outside, hinged at x = 0.
  const int planks = 4;
  for (int i = 0; i < planks; ++i) {
    const float pw = width / float(planks);
    m.Append(Box({pw - 0.01f, height, 0.06f}, Vary(plank, 0.12f, Hash(i, 7, 3))),
             {pw * (float(i) + 0.5f), height * 0.5f + 0.01f, 0});
  }
  for (float y : {0.35f, height - 0.35f})
    m.Append(Box({width - 0.1f, 0.14f, 0.03f}, Shade(plank, 0.8f)), {width * 0.5f, y, 0.045f});
  const float brace = std::atan2(height - 0.7f, width - 0.2f) * kRad2Deg;
  m.Append(Box({std::hypot(width - 0.2f, height - 0.7f), 0.12f, 0.03f}, Shade(plank, 0.8f)),
           {width * 0.5f, height * 0.5f, 0.045f}, Quat::Euler(0, 0, brace));
  m.Append(Box({0.08f, 0.08f, 0.1f}, metal), {d.x - 0.2f, d.y * 0.48f, 0.06f});
  m = Faceted(m);
  m.name = "door";
  return m;
}

Mesh Campfire() {
  Mesh m;
  const Color log{0.28f, 0.17f, 0.09f, 1}, charred{0.12f, 0.09f, 0.07f, 1},
      ember{1.0f, 0.42f, 0.08f, 1}, ground{0.2f, 0.17f, 0.15f, 1};
  // Bare ground where the fire melted the snow, a ring of stones, logs leaning together; all
  // within 0.8 m of the middle, as a fire's footprint is (a player walks up to it). The stones
  // are the valley's rocks, in their own grey.
  // The bare patch rises from below the snow's surface at its rim: no edge to trip over.
  const float pr[][2] = {{1.15f, -0.03f}, {0.85f, 0.012f}, {0.0f, 0.02f}};
  for (int i = 0; i < 9; ++i) {
    const float a0 = 2 * kPi * float(i) / 9, a1 = 2 * kPi * float(i + 1) / 9;
    auto at = [&](int k, float a) {
      return Vec3{std::cos(a) * pr[k][0], pr[k][1], std::sin(a) * pr[k][0]};
    };
    Quad(m, at(0, a0), at(0, a1), at(1, a1), at(1, a0), {0, 1, 0}, ground);
    Triangle(m, at(1, a0), at(1, a1), at(2, a0), {0, 1, 0}, ground);
  }
  for (int i = 0; i < 9; ++i) {
    const float a = 2 * kPi * float(i) / 9;
    m.Append(Rock(0.13f + 0.03f * Hash(i, 0, 3), uint64_t(i) + 30),
             {std::cos(a) * 0.56f, 0.03f, std::sin(a) * 0.56f}, Quat::Euler(0, float(i) * 40, 0));
  }
  // Logs laid in a low star, their burnt ends raised together over the embers: knee-high at
  // most, so the fire is stepped around or over, not walked into as a wall.
  for (int i = 0; i < 5; ++i) {
    const float a = float(i) * 72.0f;
    Mesh l = TaperedBox(0.13f, 0.13f, 0.1f, 0.1f, 0.62f, i % 2 ? log : charred);
    const Vec3 dir{std::sin(a * kDeg2Rad), 0, std::cos(a * kDeg2Rad)};
    m.Append(l, dir * 0.55f + Vec3{0, 0.05f, 0},
             Quat::Euler(0, a, 0) * Quat::Euler(-70, 0, 0));  // lying inwards, tipped up
  }
  Mesh embers = Sphere(0.24f, 3, 6, ember);
  for (Vec3& p : embers.positions) p.y *= 0.45f;
  SetEmission(embers, 1.0f);
  m.Append(embers, {0, 0.05f, 0});
  m = Faceted(m);
  m.name = "campfire";
  return m;
}

// ---------------------------------------------------------------------------------------
// Frost

Texture FrostTexture(int size, uint64_t seed) {
  Texture t;
  t.name = "frost";
  t.width = t.height = std::max(size, 4);
  t.rgba.resize(std::size_t(t.width) * std::size_t(t.height) * 4);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const float u = float(x) / float(t.width), v = float(y) / float(t.height);
      // Crystals gather at the edges: opaque there, clear in the middle.
      const float edge = std::max(std::abs(u - 0.5f), std::abs(v - 0.5f)) * 2;
      const float n = Noise(u * 24, v * 24, seed) * 0.5f + Noise(u * 64, v * 64, seed + 9) * 0.5f;
      const float a = std::clamp(edge * 1.1f - 0.35f + (n - 0.5f) * 0.6f, 0.0f, 1.0f);
      uint8_t* p = &t.rgba[(std::size_t(y) * std::size_t(t.width) + std::size_t(x)) * 4];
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
    return frost.rgba[(std::size_t(y) * std::size_t(frost.width) + std::size_t(x)) * 4 + 3] /
           255.0f;
  };
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const Vec3 n = Vec3{h(x - 1, y) - h(x + 1, y), h(x, y - 1) - h(x, y + 1), 0.25f}.Normalized();
      uint8_t* p = &t.rgba[(std::size_t(y) * std::size_t(t.width) + std::size_t(x)) * 4];
      p[0] = uint8_t((n.x * 0.5f + 0.5f) * 255);
      p[1] = uint8_t((n.y * 0.5f + 0.5f) * 255);
      p[2] = uint8_t((n.z * 0.5f + 0.5f) * 255);
      p[3] = 255;
    }
  return t;
}

}  // namespace sb::procedural
