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
  return o.valleyFloor + rise * rise * o.height * (0.6f + 0.8f * n) + (n - 0.5f) * 1.5f;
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
    // Sunk and tipped nose down into the drift it stands in; the wind has piled the snow up
    // one flank to the windows, over the bonnet and around the wheels.
    const Quat tip = Quat::Euler(6 * buried, 0, 3 * buried);
    for (Vec3& p : m.positions) p = tip * p - Vec3{0, 0.9f * buried, 0};
    for (Vec3& nn : m.normals) nn = tip * nn;
    Mesh drift;
    Mesh dome = Sphere(1, 6, 10, kSnow);
    for (Vec3& p : dome.positions) {
      const Vec3 d = p.Normalized();
      const float lump = 0.9f + 0.2f * Noise(d.x * 3 + 2, d.z * 3 + 7, 17);
      p = Vec3{p.x * 1.45f * lump, std::max(p.y, -0.1f) * (1.3f * buried + 0.2f),
               p.z * 2.8f * lump};
    }
    drift.Append(dome, {0, -0.05f, 0.2f});
    const float bank = 1.6f * buried + 0.1f;
    drift.Append(TaperedBox(1.6f, 3.8f, 0.25f, 2.6f, bank, kSnow), {-1.1f, -0.05f, 0.1f},
                 Quat::Euler(0, 0, -8));
    drift.Append(TaperedBox(1.5f, 1.4f, 0.8f, 0.5f, bank * 0.9f, kSnow), {0, -0.05f, 2.1f},
                 Quat::Euler(-12, 0, 0));
    drift = Faceted(drift);
    for (std::size_t i = 0; i < drift.colors.size(); ++i)
      drift.colors[i] = Vary(kSnow, 0.04f, Hash(int(i / 3), 4, 17));
    m.Append(drift);
  }
  m.name = "car";
  return m;
}

namespace {

// One wall of horizontal boards along +X from `from`, `length` long, boards `board` high up
// to `height`, its outside facing `out`; every board a slightly different wood.
void BoardWall(Mesh& m, Vec3 from, Vec3 along, Vec3 out, float length, float height, Color wood,
               uint64_t seed) {
  const float board = 0.3f;
  const int count = std::max(1, int(std::round(height / board)));
  const Quat turn = Quat::LookRotation(out);  // +Z of the board box faces out
  for (int i = 0; i < count; ++i) {
    const float h = height / float(count);
    const float y = (float(i) + 0.5f) * h;
    const Color c = Vary(wood, 0.14f, Hash(i, int(seed), seed));
    const Vec3 centre =
        from + along * (length * 0.5f) + Vec3{0, y, 0} + out * (0.02f * float(i % 2));
    m.Append(Box({length, h * 0.94f, 0.1f}, c), centre, turn);
  }
}

// A lit window facing `out`: a dark frame, glowing glass, a cross of mullions.
void Window(Mesh& m, Vec3 centre, Vec3 out, float w, float h, Color frame, Color glow) {
  const Quat turn = Quat::LookRotation(out);
  m.Append(Box({w + 0.18f, h + 0.18f, 0.08f}, frame), centre + out * 0.04f, turn);
  Mesh glass = Box({w, h, 0.04f}, glow);
  SetEmission(glass, 1.9f);  // a dim pane lit from within: it barely takes light from outside
  m.Append(glass, centre + out * 0.09f, turn);
  m.Append(Box({w, 0.06f, 0.05f}, frame), centre + out * 0.12f, turn);
  m.Append(Box({0.06f, h, 0.05f}, frame), centre + out * 0.12f, turn);
  m.Append(Box({w + 0.3f, 0.08f, 0.16f}, kSnow), centre + out * 0.08f - Vec3{0, h * 0.5f + 0.1f, 0},
           turn);
}

}  // namespace

Mesh Cabin(Vec3 size) {
  Mesh m;
  const Color wood{0.46f, 0.30f, 0.18f, 1}, post{0.28f, 0.18f, 0.11f, 1},
      door{0.24f, 0.15f, 0.09f, 1}, stone{0.38f, 0.37f, 0.40f, 1}, roofWood{0.22f, 0.14f, 0.09f, 1},
      glow{0.5f, 0.26f, 0.08f, 1};
  const float w = size.x, h = size.y, d = size.z;
  const float hx = w * 0.5f, hz = d * 0.5f;
  // A stone footing, then boarded walls on it.
  m.Append(Box({w + 0.2f, 0.3f, d + 0.2f}, stone), {0, 0.15f, 0});
  BoardWall(m, {-hx, 0.3f, hz}, {1, 0, 0}, {0, 0, 1}, w, h - 0.3f, wood, 1);
  BoardWall(m, {-hx, 0.3f, -hz}, {1, 0, 0}, {0, 0, -1}, w, h - 0.3f, wood, 2);
  BoardWall(m, {hx, 0.3f, -hz}, {0, 0, 1}, {1, 0, 0}, d, h - 0.3f, wood, 3);
  BoardWall(m, {-hx, 0.3f, -hz}, {0, 0, 1}, {-1, 0, 0}, d, h - 0.3f, wood, 4);
  for (float x : {-hx, hx})
    for (float z : {-hz, hz}) m.Append(Box({0.24f, h, 0.24f}, post), {x, h * 0.5f, z});
  // The gables: boards shortening towards the ridge.
  const float slope = 32;
  const float rise = std::tan(slope * kDeg2Rad) * hx;
  const int rows = 5;
  for (float z : {-hz, hz})
    for (int i = 0; i < rows; ++i) {
      const float y0 = h + rise * float(i) / float(rows);
      const float len = w * (1 - (float(i) + 0.5f) / float(rows));
      m.Append(
          Box({len, rise / float(rows) * 0.95f, 0.1f}, Vary(wood, 0.12f, Hash(i, int(z * 10), 9))),
          {0, y0 + rise / float(rows) * 0.5f, z});
    }
  // The door, with a step, and the windows: two at the front, one in each side.
  m.Append(Box({w * 0.22f, h * 0.72f, 0.08f}, door), {0, 0.3f + h * 0.36f, hz + 0.08f});
  m.Append(Box({w * 0.26f + 0.2f, h * 0.72f + 0.14f, 0.05f}, post),
           {0, 0.3f + h * 0.36f, hz + 0.05f});
  m.Append(Box({w * 0.3f, 0.18f, 0.6f}, stone), {0, 0.09f, hz + 0.35f});
  const float wy = h * 0.58f;
  for (float x : {-w * 0.3f, w * 0.3f})
    Window(m, {x, wy, hz + 0.02f}, {0, 0, 1}, 0.8f, 0.7f, post, glow);
  Window(m, {hx + 0.02f, wy, 0}, {1, 0, 0}, 0.9f, 0.7f, post, glow);
  Window(m, {-hx - 0.02f, wy, 0}, {-1, 0, 0}, 0.9f, 0.7f, post, glow);
  // The roof: two slabs meeting at the ridge, dark wood under a thick layer of snow that
  // overhangs the eaves, and a snow ridge on top.
  const float over = 0.45f;
  const float slab = hx / std::cos(slope * kDeg2Rad) + over;
  for (float side : {-1.0f, 1.0f}) {
    const Quat tilt = Quat::Euler(0, 0, -side * slope);
    const Vec3 along = tilt * Vec3{side, 0, 0};  // down the slope
    const Vec3 normal = tilt * Vec3{0, 1, 0};
    const Vec3 ridge{0, h + rise, 0};
    const Vec3 mid = ridge + along * (slab * 0.5f - 0.05f);
    m.Append(Box({slab, 0.14f, d + 0.9f}, roofWood), mid + normal * 0.07f, tilt);
    m.Append(Box({slab + 0.06f, 0.26f, d + 1.0f}, kSnow), mid + normal * 0.27f, tilt);
  }
  m.Append(Box({0.5f, 0.3f, d + 1.0f}, kSnow), {0, h + rise + 0.42f, 0}, Quat::Euler(0, 0, 45));
  // A stone chimney at the back, capped with snow.
  const Vec3 chimney{hx * 0.45f, h + rise * 0.5f, -hz * 0.45f};
  m.Append(Box({0.6f, rise + 1.2f, 0.6f}, stone), chimney + Vec3{0, 0.3f, 0});
  m.Append(Box({0.7f, 0.14f, 0.7f}, kSnow), chimney + Vec3{0, rise * 0.5f + 0.95f, 0});
  // Snow banked against the walls.
  for (float side : {-1.0f, 1.0f}) {
    m.Append(TaperedBox(0.9f, d + 0.6f, 0.1f, d + 0.4f, 0.45f, kSnow), {side * (hx + 0.35f), 0, 0});
    m.Append(TaperedBox(w * 0.3f, 0.8f, w * 0.26f, 0.1f, 0.35f, kSnow),
             {side * w * 0.36f, 0, -hz - 0.35f});
  }
  m = Faceted(m);
  m.name = "cabin";
  return m;
}

Mesh Campfire() {
  Mesh m;
  const Color log{0.28f, 0.17f, 0.09f, 1}, charred{0.12f, 0.09f, 0.07f, 1},
      ember{1.0f, 0.42f, 0.08f, 1}, stone{0.40f, 0.40f, 0.43f, 1}, ground{0.2f, 0.17f, 0.15f, 1};
  // Bare ground where the fire melted the snow, a ring of stones, logs leaning together.
  Mesh patch = Cylinder(1.1f, 0.03f, 9, ground);
  m.Append(patch, {0, -0.01f, 0});
  for (int i = 0; i < 9; ++i) {
    const float a = 2 * kPi * float(i) / 9;
    m.Append(Rock(0.16f + 0.05f * Hash(i, 0, 3), uint64_t(i) + 30),
             {std::cos(a) * 0.68f, 0.04f, std::sin(a) * 0.68f}, Quat::Euler(0, float(i) * 40, 0));
  }
  for (int i = 0; i < 5; ++i) {
    Mesh l = TaperedBox(0.13f, 0.13f, 0.09f, 0.09f, 0.85f, i % 2 ? log : charred);
    m.Append(l, Vec3{std::cos(float(i) * 1.256f), 0, std::sin(float(i) * 1.256f)} * 0.28f,
             Quat::Euler(0, -float(i) * 72.0f - 90, 0) * Quat::Euler(28, 0, 0));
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
