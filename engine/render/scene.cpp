// Render state that every world keeps, headless too: materials, meshes, cameras, particles.
#include <algorithm>
#include <cmath>

#include "platform/render.h"

namespace sb {

// Answers material lookups, merges and measures meshes, picks and projects through cameras, and
// steps particles on the CPU; only Blit hands work on, to the source image's blitter when it has
// one. Material getters return a default for an unknown name instead of failing. Mesh edits finish
// by raising version, so a holder of an older number can tell that the data changed. For
// particles, Play resets the clocks and fires the burst, Update moves and retires before it emits,
// and both create particles through Emit and then Spawn.
Color LerpColor(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

float Material::GetFloat(std::string_view name, float def) const {
  auto it = floats_.find(name);
  return it == floats_.end() ? def : it->second;
}

// "_Color" lives in its own field, not in the map, so setter and getter must both single it out to
// agree.
void Material::SetColor(std::string_view name, Color c) {
  if (name == "_Color")
    color = c;
  else
    colors_[std::string(name)] = c;
}

Color Material::GetColor(std::string_view name) const {
  if (name == "_Color") return color;
  auto it = colors_.find(name);
  return it == colors_.end() ? Color::White() : it->second;
}

TextureRef Material::GetTexture(std::string_view name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second;
}

void Mesh::Append(const Mesh& other, Vec3 offset, Quat rotation, Vec3 scale) {
  // Taken before any vertex is added, since the appended indices count from here: onto a mesh of 4
  // vertices, index 2 becomes 6.
  const auto base = static_cast<uint32_t>(positions.size());
  const bool colored = !colors.empty() || !other.colors.empty();
  // Colours run parallel to positions, so once either mesh has them the earlier vertices are
  // padded with white; otherwise the new colours would land on the wrong vertices.
  if (colored && colors.size() < positions.size()) colors.resize(positions.size(), Color::White());
  const bool glows = !emission.empty() || !other.emission.empty();
  if (glows && emission.size() < positions.size()) emission.resize(positions.size(), 0.0f);
  for (std::size_t i = 0; i < other.positions.size(); ++i) {
    positions.push_back(rotation * Scale(other.positions[i], scale) + offset);
    Vec3 n = i < other.normals.size() ? other.normals[i] : Vec3::Up();
    // Normals scale by the inverse of the scale to stay perpendicular.
    Vec3 inv{scale.x != 0 ? 1 / scale.x : 0, scale.y != 0 ? 1 / scale.y : 0,
             scale.z != 0 ? 1 / scale.z : 0};
    normals.push_back((rotation * Scale(n, inv)).Normalized());
    if (colored) colors.push_back(i < other.colors.size() ? other.colors[i] : Color::White());
    if (glows) emission.push_back(i < other.emission.size() ? other.emission[i] : 0.0f);
  }
  for (uint32_t idx : other.indices) indices.push_back(base + idx);
  ++version;
}

void Mesh::RecalculateNormals() {
  normals.assign(positions.size(), Vec3{});
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
    // Left-handed, clockwise front faces: the face normal is (b-a) x (c-a).
    Vec3 n = Cross(positions[b] - positions[a], positions[c] - positions[a]);
    // The normal is left unnormalized on purpose: its length is twice the triangle's area, so
    // larger faces pull a shared vertex's normal harder.
    normals[a] += n;
    normals[b] += n;
    normals[c] += n;
  }
  // A vertex only on degenerate triangles (a cone's tip, a pole) has no face to follow.
  for (auto& n : normals) n = n.SqrLength() > 1e-12f ? n.Normalized() : Vec3::Up();
  ++version;
}

Vec3 Mesh::BoundsMin() const {
  if (positions.empty()) return {};
  // Starting from a real vertex rather than zero keeps the origin out of the bounds of a mesh that
  // lies away from it.
  Vec3 m = positions[0];
  for (auto& p : positions) m = {std::min(m.x, p.x), std::min(m.y, p.y), std::min(m.z, p.z)};
  return m;
}

Vec3 Mesh::BoundsMax() const {
  if (positions.empty()) return {};
  Vec3 m = positions[0];
  for (auto& p : positions) m = {std::max(m.x, p.x), std::max(m.y, p.y), std::max(m.z, p.z)};
  return m;
}

// The deepest enabled camera tagged MainCamera wins, and the first found wins a tie. Without one,
// the first enabled camera serves; with none enabled the result is null.
Camera* Camera::main(const World& world) {
  Camera* best = nullptr;
  Camera* any = nullptr;
  for (Camera* c : world.FindObjectsOfType<Camera>()) {
    if (!c->enabled()) continue;
    if (!any) any = c;
    if (c->gameObject().CompareTag("MainCamera") && (!best || c->depth > best->depth)) best = c;
  }
  return best ? best : any;
}

// The view's centre maps to (0.5, 0.5). With a 90 degree field of view and aspect 2, local (2, 1,
// 2) gives (0.75, 0.75, 2). The returned z is the unclamped local depth, negative for a point
// behind the camera.
Vec3 Camera::WorldToViewportPoint(Vec3 position, float aspect) const {
  const Transform& t = transform();
  const Vec3 local = t.rotation().Inverse() * (position - t.position());
  const float tanHalf = std::tan(fieldOfView * kDeg2Rad * 0.5f);
  const float z = std::abs(local.z) > 1e-6f ? local.z : 1e-6f;
  return {0.5f + 0.5f * local.x / (z * tanHalf * aspect), 0.5f + 0.5f * local.y / (z * tanHalf),
          local.z};
}

RenderSettings& RenderSettings::Of(World& world) {
  if (auto* s = world.GetSystem<RenderSettings>()) return *s;
  return world.AddSystem<RenderSettings>();
}

// ---------------------------------------------------------------------------------------

void ParticleSystem::Awake() {
  // Seeding precedes Play because the opening burst already draws from rng_.
  rng_.Seed(gameObject().id() * 7919u + 17);
  if (playOnAwake && !playing_) Play();
}

void ParticleSystem::OnEnable() {
  // The playing_ test keeps an effect that is already running from restarting and firing its burst
  // again.
  if (playOnAwake && !playing_) Play();
}

void ParticleSystem::Play() {
  SetUpdateResting(false);
  playing_ = true;
  emitting_ = true;
  time_ = 0;
  emitDebt_ = 0;
  if (burstCount > 0) Emit(burstCount);
}

// Without clear, live particles stay, and Update goes on moving them until they expire.
void ParticleSystem::Stop(bool clear) {
  playing_ = false;
  emitting_ = false;
  if (clear) particles_.clear();
}

void ParticleSystem::Emit(int count) {
  SetUpdateResting(false);
  for (int i = 0; i < count && static_cast<int>(particles_.size()) < maxParticles; ++i) Spawn();
}

void ParticleSystem::Spawn() {
  Particle p;
  Vec3 dir{0, 0, 1};
  Vec3 local{};
  switch (shape) {
    case ParticleShape::Sphere: {
      Vec3 d{rng_.Range(-1.0f, 1.0f), rng_.Range(-1.0f, 1.0f), rng_.Range(-1.0f, 1.0f)};
      dir = d.SqrLength() > 1e-6f ? d.Normalized() : Vec3{0, 1, 0};
      local = dir * (shapeRadius * rng_.value());
      break;
    }
    case ParticleShape::Cone: {
      float a = rng_.Range(0.0f, 360.0f) * kDeg2Rad;
      // Against a forward part of 1, the tangent is the sideways reach that tilts the direction by
      // shapeAngle.
      float spread = std::tan(shapeAngle * kDeg2Rad) * rng_.value();
      dir = Vec3{std::cos(a) * spread, std::sin(a) * spread, 1}.Normalized();
      // The square root spreads starts evenly over the disc; a plain factor would crowd them at
      // the centre.
      float r = shapeRadius * std::sqrt(rng_.value());
      local = {std::cos(a) * r, std::sin(a) * r, 0};
      break;
    }
    case ParticleShape::Box:
      local = {rng_.Range(-shapeRadius, shapeRadius), rng_.Range(-shapeRadius, shapeRadius),
               rng_.Range(-shapeRadius, shapeRadius)};
      dir = {0, -1, 0};
      break;
  }
  const Transform& t = transform();
  // World-space particles stay behind when the emitter moves; local ones are stored relative to
  // it.
  if (worldSpace) {
    p.position = t.TransformPoint(local);
    p.velocity = t.TransformDirection(dir) * startSpeed;
  } else {
    p.position = local;
    p.velocity = dir * startSpeed;
  }
  p.lifetime = startLifetime > 0.01f ? startLifetime : 0.01f;
  p.size = startSize;
  p.color = startColor;
  particles_.push_back(p);
}

void ParticleSystem::Update() {
  const float dt = world().time().deltaTime();
  if (dt <= 0) return;
  const Vec3 gravity{0, -9.81f * gravityModifier, 0};
  for (auto& p : particles_) {
    p.age += dt;
    p.velocity += gravity * dt;
    p.position += (p.velocity + wind) * dt;
  }
  std::erase_if(particles_, [](const Particle& p) { return p.age >= p.lifetime; });
  if (!playing_) {
    SetUpdateResting(particles_.empty());
    return;
  }
  time_ += dt;
  if (emitting_) {
    emitDebt_ += emissionRate * dt;
    int n = static_cast<int>(emitDebt_);
    emitDebt_ -= static_cast<float>(n);
    Emit(n);
    if (time_ >= duration) {
      if (looping)
        time_ -= duration;
      else
        emitting_ = false;
    }
  }
  // A finished one-shot effect stops playing once its last particle is gone.
  if (!emitting_ && particles_.empty()) playing_ = false;
  // Stopped with nothing alive (a pool's idle effects): nothing to do until Play or Emit.
  SetUpdateResting(!playing_ && particles_.empty());
}

// The destination keeps bare pointers to source and material but its own copy of the floats, so
// later float changes on the material do not reach this record.
void Graphics::Blit(RenderImage& source, RenderImage& destination, const Material* material) {
  destination.blitSource = &source;
  destination.blitMaterial = material;
  destination.blitFloats =
      material ? material->floats() : std::map<std::string, float, std::less<>>{};
  if (source.blitter) source.blitter->Blit(source, destination, material);
}

}  // namespace sb
