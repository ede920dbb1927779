/*
 * Builds the valley's meshes, colliders and sounds as named assets, and runs the components that
 * place and show the scene. OnGround asks Ground for a height when it wakes; Ground builds a
 * search grid at the first such question and keeps it. MenuOrbit fits its circle against the
 * colliders once and then moves the camera in Update, while FollowCamera reads the main camera in
 * LateUpdate, so it sees that frame's position.
 */
#include "content/valley.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/audio.h"

namespace sb {

CollisionMesh CollisionFromMesh(const Mesh& mesh) {
  return {mesh.positions, mesh.indices};
}

void AddValleyAssets(Assets& assets) {
  // The collision copy is taken before the mesh is moved into its own asset; the other way round
  // it would read an emptied mesh.
  auto add = [&](const std::string& name, Mesh m, bool solid = true) {
    if (solid)
      assets.Add<CollisionMesh>(name, std::make_shared<const CollisionMesh>(CollisionFromMesh(m)));
    assets.Add<Mesh>(name, std::make_shared<const Mesh>(std::move(m)));
  };
  using namespace procedural;
  add("Terrain", Terrain(kValleyTerrain));
  for (int i = 0; i < 4; ++i) add("Fir" + std::to_string(i), Tree(7.0f + 1.5f * i, i + 1));
  for (int i = 0; i < 3; ++i) add("Rock" + std::to_string(i), Rock(0.8f + 0.6f * i, i + 5));
  add("Cabin", Cabin({6, 3.2f, 5}));
  add("Shed", Cabin({4, 2.6f, 4}));
  add("Door", Door());
  // The car stands half buried in a drift of soft snow, which is drawn but stops nothing: the
  // car's collider is the car's own.
  const Color paint{0.55f, 0.1f, 0.08f, 1};
  assets.Add<CollisionMesh>("Car",
                            std::make_shared<const CollisionMesh>(CollisionFromMesh(Car(paint))));
  assets.Add<Mesh>("Car", std::make_shared<const Mesh>(Car(paint, 0.45f)));
  add("Campfire", Campfire());
  Mesh marker = Cylinder(0.06f, 3, 8, {0.35f, 0.3f, 0.25f, 1});
  marker.Append(Box({0.8f, 0.5f, 0.03f}, {0.85f, 0.15f, 0.1f, 1}), {0.42f, 2.7f, 0});
  add("FlareMarker", std::move(marker));
  add("Note", Box({0.21f, 0.01f, 0.28f}, {0.93f, 0.9f, 0.8f, 1}), false);
  add("Gasoline", Box({0.18f, 0.4f, 0.3f}, {0.15f, 0.45f, 0.2f, 1}), false);
  Mesh key = Box({0.04f, 0.03f, 0.16f}, {0.85f, 0.7f, 0.2f, 1});
  key.Append(Box({0.12f, 0.03f, 0.08f}, {0.85f, 0.7f, 0.2f, 1}), {0, 0, -0.1f});
  add("Key", std::move(key), false);
  assets.Add<AudioClip>("Wind", synth::Wind(8, 3));
  assets.Add<AudioClip>("Crackle", synth::Wind(3, 9));
}

// Triangles bucketed on a grid over the ground's extent, so a height is a few tests away.
struct Ground::Index {
  float minX = 0, minZ = 0, cell = 1;
  int nx = 0, nz = 0;
  std::vector<std::vector<uint32_t>> cells;  // first vertex index of each triangle
};

// Finds the grid cell under the point and keeps the highest hit among the triangles listed there.
// The grid is made once, so the mesh must be set before the first call. y is written only when the
// result is true.
bool Ground::HeightAt(float x, float z, float& y) const {
  if (!mesh || mesh->triangles.size() < 3) return false;
  const auto& v = mesh->vertices;
  const auto& t = mesh->triangles;
  if (!index_) {
    auto ix = std::make_shared<Index>();
    float maxX = -1e30f, maxZ = -1e30f;
    ix->minX = ix->minZ = 1e30f;
    for (const Vec3& p : v) {
      ix->minX = std::min(ix->minX, p.x);
      ix->minZ = std::min(ix->minZ, p.z);
      maxX = std::max(maxX, p.x);
      maxZ = std::max(maxZ, p.z);
    }
    const float area = std::max((maxX - ix->minX) * (maxZ - ix->minZ), 1.0f);
    // A cell's side is twice that of a square holding one triangle's average share of the area:
    // 31250 triangles over 1000 by 1000 m have 32 square metres each, giving cells of about 11.3 m
    // and 89 columns. The lower limits keep a flat or tiny extent from making the cell size zero.
    ix->cell = std::max(std::sqrt(area / float(t.size() / 3)) * 2, 0.5f);
    ix->nx = std::clamp(int((maxX - ix->minX) / ix->cell) + 1, 1, 4096);
    ix->nz = std::clamp(int((maxZ - ix->minZ) / ix->cell) + 1, 1, 4096);
    ix->cells.resize(std::size_t(ix->nx) * ix->nz);
    auto col = [&](float px) { return std::clamp(int((px - ix->minX) / ix->cell), 0, ix->nx - 1); };
    auto row = [&](float pz) { return std::clamp(int((pz - ix->minZ) / ix->cell), 0, ix->nz - 1); };
    for (uint32_t i = 0; i + 2 < t.size(); i += 3) {
      // Triangles with an index past the vertices stay out of the grid, so the lookup below can
      // use the indices unchecked.
      if (t[i] >= v.size() || t[i + 1] >= v.size() || t[i + 2] >= v.size()) continue;
      const Vec3 &a = v[t[i]], &b = v[t[i + 1]], &c = v[t[i + 2]];
      // A triangle goes into each cell its bounding rectangle touches, so a query needs only the
      // one cell its point falls in.
      for (int r = row(std::min({a.z, b.z, c.z})); r <= row(std::max({a.z, b.z, c.z})); ++r)
        for (int q = col(std::min({a.x, b.x, c.x})); q <= col(std::max({a.x, b.x, c.x})); ++q)
          ix->cells[std::size_t(r) * ix->nx + q].push_back(i);
    }
    index_ = std::move(ix);
  }
  // The grid is in the mesh's own space; taking off the object's position here keeps it valid when
  // the object moves.
  const Vec3 origin = transform().position();
  const float lx = x - origin.x, lz = z - origin.z;
  const Index& ix = *index_;
  // floor, unlike a plain cast, turns -0.3 into -1 rather than 0, so a point just outside the low
  // edge is rejected.
  const int q = int(std::floor((lx - ix.minX) / ix.cell)),
            r = int(std::floor((lz - ix.minZ) / ix.cell));
  if (q < 0 || r < 0 || q >= ix.nx || r >= ix.nz) return false;
  bool found = false;
  for (uint32_t i : ix.cells[std::size_t(r) * ix.nx + q]) {
    const Vec3 &a = v[t[i]], &b = v[t[i + 1]], &c = v[t[i + 2]];
    // Barycentric weights of (lx, lz) in the triangle seen from above.
    const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
    // d is twice the triangle's signed area seen from above; a vertical triangle gives about 0 and
    // is skipped before the division.
    if (std::abs(d) < 1e-9f) continue;
    const float wa = ((b.z - c.z) * (lx - c.x) + (c.x - b.x) * (lz - c.z)) / d;
    const float wb = ((c.z - a.z) * (lx - c.x) + (a.x - c.x) * (lz - c.z)) / d;
    const float wc = 1 - wa - wb;
    const float e = -1e-5f;
    if (wa < e || wb < e || wc < e) continue;
    const float h = wa * a.y + wb * b.y + wc * c.y + origin.y;
    if (!found || h > y) y = h;
    found = true;
  }
  return found;
}

// Keeps x and z and replaces y: ground at 12.4 with height 0.5 gives 12.9. Without ground under it
// the object stays where it was, still enabled. The Ground need not have woken first, since
// HeightAt builds its grid on demand.
void OnGround::Awake() {
  Vec3 p = transform().position();
  float y = 0;
  const Ground* g = ground.get();
  if (!g || !g->HeightAt(p.x, p.z, y)) {
    world().log().Error("OnGround on '" + gameObject().name() + "': no ground under it");
    return;
  }
  p.y = y + height;
  transform().SetPosition(p);
  SetEnabled(false);  // placed once; hundreds of these need not be visited every frame
}

void Atmosphere::Awake() {
  RenderSettings& rs = RenderSettings::Of(world());
  rs.fog = fog;
  rs.fogColor = fogColor;
  rs.fogStartDistance = fogStartDistance;
  rs.fogEndDistance = fogEndDistance;
  rs.ambientLight = ambientLight;
  rs.ambientGroundColor = ambientGroundColor;
  rs.skyColor = skyColor;
}

// r is measured on the level: angle 0 lies on the centre's +z side and 90 on its +x side, so r =
// 9, a = 90 and height 3 give an offset of (9, 3, 0).
Vec3 MenuOrbit::PositionAt(float r, float a) const {
  const Vec3 c = center ? center->position() : Vec3{};
  return c + Vec3{std::sin(a * kDeg2Rad) * r, height, std::cos(a * kDeg2Rad) * r};
}

bool MenuOrbit::Clear(float r, float a) const {
  World& w = world();
  const Vec3 p = PositionAt(r, a);
  for (Collider* c : Physics::OverlapSphere(w, p, clearance))
    if (!c->gameObject().GetComponent<Ground>()) return false;
  // The look point in sight: the last metre is the centre's own (the fire).
  const Vec3 look = (center ? center->position() : Vec3{}) + Vec3{0, lookHeight, 0};
  const Vec3 toLook = look - p;
  // With r = 9, height 3 and lookHeight 1 the distance is about 9.22 m, so the ray ends after 8.22
  // m. A camera within a metre passes without a ray, which also avoids dividing by a zero length.
  // Unlike the sphere test, the ray makes no exception for the ground.
  const float reach = toLook.Length() - 1;
  return reach <= 0 || !Physics::Raycast(w, p, toLook * (1 / toLook.Length()), nullptr, reach);
}

void MenuOrbit::FitRadius() {
  // Set first, so that a world without physics or a failed search is not tried again every frame.
  fitted_ = true;
  if (!center || !Physics::Installed(world())) return;
  Physics::SyncTransforms(world());
  constexpr float kStep = 3;  // degrees between samples
  for (float r = radius; r >= minRadius; r -= 0.5f) {
    bool clear = true;
    for (float a = 0; a < 360 && clear; a += kStep) clear = Clear(r, a);
    if (clear) {
      radius = r;
      return;
    }
  }
  // Logged before radius is overwritten, because the message quotes the width the search started
  // from.
  world().log().Error("menu camera: no orbit between " + std::to_string(minRadius) + " and " +
                      std::to_string(radius) + " m keeps " + std::to_string(clearance) +
                      " m clear; circling at " + std::to_string(minRadius) + " m");
  radius = minRadius;
}

void MenuOrbit::Update() {
  Transform* around = center.get();
  if (!around) return;
  // Only a drawn world shows the camera; the fit costs a few hundred physics queries.
  if (!fitted_ && !world().headless()) FitRadius();
  angle += world().time().deltaTime() * speed;
  // The move comes first, as LookAt has to aim from the new position.
  transform().SetPosition(PositionAt(radius, angle));
  transform().LookAt(around->position() + Vec3{0, lookHeight, 0});
}

void Flicker::Update() {
  if (Light* l = light.get()) l->intensity = world().random().Range(minIntensity, maxIntensity);
}

// The offset is added in world axes, so turning the camera does not swing the object; without a
// main camera it stays put.
void FollowCamera::LateUpdate() {
  if (Camera* c = Camera::main(world()))
    transform().SetPosition(c->transform().position() + offset);
}

void RegisterValleyTypes(TypeRegistry& types) {
  types.Register<Ground>("Ground").Field("mesh", &Ground::mesh);
  types.Register<OnGround>("OnGround")
      .Required("ground", &OnGround::ground)
      .Field("height", &OnGround::height);
  types.Register<Atmosphere>("Atmosphere")
      .Field("fog", &Atmosphere::fog)
      .Field("fogColor", &Atmosphere::fogColor)
      .Field("fogStartDistance", &Atmosphere::fogStartDistance)
      .Field("fogEndDistance", &Atmosphere::fogEndDistance)
      .Field("ambientLight", &Atmosphere::ambientLight)
      .Field("ambientGroundColor", &Atmosphere::ambientGroundColor)
      .Field("skyColor", &Atmosphere::skyColor);
  types.Register<MenuOrbit>("MenuOrbit")
      .Required("center", &MenuOrbit::center)
      .Field("radius", &MenuOrbit::radius)
      .Field("height", &MenuOrbit::height)
      .Field("lookHeight", &MenuOrbit::lookHeight)
      .Field("speed", &MenuOrbit::speed)
      .Field("angle", &MenuOrbit::angle)
      .Field("clearance", &MenuOrbit::clearance)
      .Field("minRadius", &MenuOrbit::minRadius);
  types.Register<Flicker>("Flicker")
      .Required("light", &Flicker::light)
      .Field("minIntensity", &Flicker::minIntensity)
      .Field("maxIntensity", &Flicker::maxIntensity);
  types.Register<FollowCamera>("FollowCamera").Field("offset", &FollowCamera::offset);
}

}  // namespace sb
