// Rendering as scene components: cameras, meshes, lights, fog, particles, world text, image passes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core.h"

namespace sb {

struct Data;
class TypeRegistry;

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr bool operator==(const Color&) const = default;
  constexpr Color WithAlpha(float alpha) const { return {r, g, b, alpha}; }
  static constexpr Color White() { return {1, 1, 1, 1}; }
  static constexpr Color Black() { return {0, 0, 0, 1}; }
  static constexpr Color Clear() { return {0, 0, 0, 0}; }
  static constexpr Color Red() { return {1, 0, 0, 1}; }
  static constexpr Color Green() { return {0, 1, 0, 1}; }
  static constexpr Color Blue() { return {0, 0, 1, 1}; }
  static constexpr Color Yellow() { return {1, 0.92f, 0.016f, 1}; }
  static constexpr Color Cyan() { return {0, 1, 1, 1}; }
  static constexpr Color Grey() { return {0.5f, 0.5f, 0.5f, 1}; }
  static constexpr Color Magenta() { return {1, 0, 1, 1}; }
};
Color LerpColor(Color a, Color b, float t);
// Scene data writes a colour as [r, g, b] or [r, g, b, a], each 0..1.
std::string ReadScalar(Color& out, const Data& d);

// An RGBA8 image, rows from the top. Shared read-only once built; `version` changes with the
// pixels so that a renderer knows when to upload again.
struct Texture {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint64_t version = 1;
};
using TextureRef = std::shared_ptr<const Texture>;

// Triangles with per-vertex normals and colours; `version` as for textures. A triangle's front
// is the side from which its corners run clockwise (the left-handed convention); the renderer
// culls back faces unless the material says otherwise.
struct Mesh {
  std::string name;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Color> colors;  // empty means white
  // How much of each vertex's colour shines by itself, unlit and unshadowed (lit windows,
  // embers, eyes): 0 none, 1 the full colour on top of the lighting, more for a light brighter
  // than the surface's own colour. Empty means none.
  std::vector<float> emission;
  std::vector<uint32_t> indices;
  uint64_t version = 1;

  // Appends another mesh, moved by `offset`, rotated by `rotation` and scaled by `scale`, with
  // its colours and emission.
  void Append(const Mesh& other, Vec3 offset = {}, Quat rotation = {}, Vec3 scale = Vec3::One());
  void RecalculateNormals();
  Vec3 BoundsMin() const;
  Vec3 BoundsMax() const;
};
using MeshRef = std::shared_ptr<const Mesh>;

// A shader by name plus named float, colour and texture properties. The renderer knows
// the shaders "Lit" (sun with its shadows, per-pixel and per-vertex point and spot lights,
// hemisphere ambient, fog), "Unlit" (colour and fog only), "Particles" and "Hidden/Frost"
// (the full-screen frost pass: _BlendTex, _BumpMap, _BlendAmount, _EdgeSharpness,
// _SeeThroughness, _Distortion). "Lit" and "Unlit" read "_Color" (its alpha below 1 draws the
// mesh translucent, after the opaque ones), "_EmissionColor" (added unlit, default black),
// "_Cull" (2 culls back faces, the default; 0 draws both sides, for open sheets) and "_Flat"
// (1 shades each triangle with its own face normal, the faceted low-poly look).
class Material {
 public:
  explicit Material(std::string shader = "Lit") : shader_(std::move(shader)) {}
  const std::string& shader() const { return shader_; }

  Color color = Color::White();  // "_Color"

  void SetFloat(std::string_view name, float v) { floats_[std::string(name)] = v; }
  float GetFloat(std::string_view name, float def = 0) const;
  bool HasFloat(std::string_view name) const { return floats_.find(name) != floats_.end(); }
  void SetColor(std::string_view name, Color c);
  Color GetColor(std::string_view name) const;  // white when not set
  bool HasColor(std::string_view name) const {
    return name == "_Color" || colors_.find(name) != colors_.end();
  }
  void SetTexture(std::string_view name, TextureRef t) {
    textures_[std::string(name)] = std::move(t);
  }
  TextureRef GetTexture(std::string_view name) const;
  const std::map<std::string, float, std::less<>>& floats() const { return floats_; }
  const std::map<std::string, TextureRef, std::less<>>& textures() const { return textures_; }

 private:
  std::string shader_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, TextureRef, std::less<>> textures_;
};
using MaterialRef = std::shared_ptr<Material>;

// ---------------------------------------------------------------------------------------

class Camera : public Component {
 public:
  float fieldOfView = 60;  // vertical, degrees
  float nearClipPlane = 0.1f;
  float farClipPlane = 1000;
  Color backgroundColor{0.55f, 0.62f, 0.70f, 1};
  float depth = 0;  // higher draws later, on top

  // The enabled camera on an active object tagged "MainCamera" (the one with the highest
  // depth when several are), else any enabled active camera; nullptr when there is none.
  static Camera* main(const World& world);
  // Where a world position appears in a view of width / height `aspect`: x and y from 0 to 1
  // across it from the bottom left, z its depth in front of the camera (negative behind).
  Vec3 WorldToViewportPoint(Vec3 position, float aspect) const;
};

class MeshRenderer : public Component {
 public:
  MeshRef mesh;
  MaterialRef material;
  bool castShadows = true;     // into the shadow map of a light whose shadows are on
  bool receiveShadows = true;  // darkened where a shadow caster hides the sun
};

enum class LightType { Directional, Point, Spot };
// Whether a light casts shadows: Hard takes one depth comparison a pixel, Soft blends the four
// nearest (smooth edges at about the same cost on current hardware).
enum class LightShadows { None, Hard, Soft };

// The brightest enabled directional light is the sun; only it casts shadows, into a shadow
// map around the camera that covers the quality's shadowDistance. Point and spot lights light
// the meshes within their range: per pixel the most important ones up to the quality's
// pixelLightCount, per vertex up to four more.
class Light : public Component {
 public:
  LightType type = LightType::Point;
  Color color = Color::White();
  float intensity = 1;
  float range = 10;      // point and spot
  float spotAngle = 30;  // full cone angle, degrees
  LightShadows shadows = LightShadows::None;
  float shadowStrength = 1;  // 0 shadows invisible .. 1 the sun fully hidden
};

enum class ShadowQuality { Disable, HardOnly, All };

// Per-device quality choices applied to the renderer.
struct QualitySettings {
  int masterTextureLimit = 0;  // 0 full resolution, each step halves
  int pixelLightCount = 4;     // 0..8; further lights are lit per vertex (up to four)
  int antiAliasing = 0;        // multisample setting passed on as given
  bool softParticles = false;
  ShadowQuality shadows = ShadowQuality::All;  // HardOnly draws soft shadows hard
  int shadowResolution = 1024;                 // texels per side of the sun's map, 256..4096
  float shadowDistance = 45;                   // metres from the camera; shadows fade out there
};

// The world's global look: ambient light, sky and linear fog. One per world, reached by Of().
class RenderSettings : public WorldSystem {
 public:
  static RenderSettings& Of(World& world);

  bool fog = true;
  Color fogColor{0.78f, 0.82f, 0.88f, 1};  // also the sky at the horizon
  float fogStartDistance = 5;
  float fogEndDistance = 20;
  // Ambient light on surfaces facing up (the sky's), blended towards ambientGroundColor on
  // surfaces facing down (light thrown back by the snow).
  Color ambientLight{0.35f, 0.37f, 0.42f, 1};
  Color ambientGroundColor{0.35f, 0.37f, 0.42f, 1};
  // The sky straight up: with fog on and an alpha above 0, the sky shades from fogColor at the
  // horizon to this, with the sun's glow around it. The default (alpha 0) keeps the sky flat
  // in the fog colour (and draws no sky pass).
  Color skyColor = Color::Clear();
  QualitySettings quality;
};

// ---------------------------------------------------------------------------------------
// Particles are simulated on every world (headless too) so that effects can be tested.

enum class ParticleShape { Sphere, Cone, Box };

struct Particle {
  Vec3 position;
  Vec3 velocity;
  float age = 0;
  float lifetime = 1;
  float size = 0.1f;
  Color color = Color::White();
};

class ParticleSystem : public Component {
 public:
  // Settings (scene data).
  bool playOnAwake = false;
  bool looping = true;
  float duration = 5;       // seconds of emission per cycle
  float emissionRate = 10;  // particles per second
  int burstCount = 0;       // emitted at once when playing starts
  int maxParticles = 1000;
  float startLifetime = 2;
  float startSpeed = 2;
  float startSize = 0.2f;
  Color startColor = Color::White();
  float gravityModifier = 0;
  ParticleShape shape = ParticleShape::Cone;
  float shapeAngle = 25;     // cone half angle, degrees
  float shapeRadius = 0.5f;  // sphere radius, cone base radius, half box size
  bool worldSpace = true;
  Vec3 wind{};  // constant drift added to every particle, m/s

  void Play();
  // Stops emitting; particles alive fade out by age (`clear` removes them at once).
  void Stop(bool clear = false);
  void Clear() { particles_.clear(); }
  void Emit(int count);
  bool isPlaying() const { return playing_; }
  bool isEmitting() const { return playing_ && emitting_; }
  // True while playing or while particles are alive.
  bool IsAlive() const { return playing_ || !particles_.empty(); }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  const std::vector<Particle>& particles() const { return particles_; }
  float time() const { return time_; }

  void Awake() override;
  void OnEnable() override;
  void Update() override;

 private:
  void Spawn();
  bool playing_ = false;
  bool emitting_ = false;
  float time_ = 0;
  float emitDebt_ = 0;
  std::vector<Particle> particles_;
  Random rng_{7};
};

// How a particle system is drawn; `maxParticleSize` caps the drawn size (fraction of the
// screen height, as effects fade it out).
class ParticleSystemRenderer : public Component {
 public:
  float maxParticleSize = 0.5f;
  MaterialRef material;
};

// Text placed in the world, facing along the object's forward axis.
enum class TextAnchor { UpperLeft, UpperCenter, MiddleLeft, MiddleCenter, LowerCenter };

class TextMesh : public Component {
 public:
  std::string text;
  Color color = Color::White();
  float characterSize = 0.1f;  // metres per character cell height
  TextAnchor anchor = TextAnchor::MiddleCenter;
  // A rim of `outlineColor` around the glyphs, this fraction of a character cell wide (0:
  // none): what keeps a text in front of the camera readable on bright snow and in the dark.
  float outline = 0;
  Color outlineColor{0.03f, 0.04f, 0.07f, 0.9f};
};

// A highlight outline drawn around the object's meshes while enabled.
class Outline : public Component {
 public:
  Color color{1, 0.85f, 0.2f, 1};
  float width = 0.04f;
};

// ---------------------------------------------------------------------------------------
// Full-screen passes. A component derived from ImageEffect on a camera's object gets the
// camera's picture after every rendered frame and writes the picture shown, usually with
// one Blit through a material.

struct RenderImage;
class Blitter {
 public:
  virtual ~Blitter() = default;
  virtual void Blit(RenderImage& source, RenderImage& destination, const Material* material) = 0;
};

struct RenderImage {
  int width = 0, height = 0;
  uint32_t handle = 0;         // the renderer's own; 0 when nothing was rendered (headless)
  Blitter* blitter = nullptr;  // the renderer that made the image; null headless
  // What the last Blit asked for, so that headless tests can read a pass's inputs.
  const RenderImage* blitSource = nullptr;
  const Material* blitMaterial = nullptr;
  std::map<std::string, float, std::less<>> blitFloats;
};

class ImageEffect : public Component {
 public:
  virtual void OnRenderImage(RenderImage& source, RenderImage& destination) = 0;
};

namespace Graphics {
// Draws `source` into `destination` through `material` (a plain copy when it is null).
// Headless it only records the request on `destination`.
void Blit(RenderImage& source, RenderImage& destination, const Material* material = nullptr);
}  // namespace Graphics

// Names the render components for scene data: "Camera", "Light", "MeshRenderer",
// "ParticleSystem", "ParticleSystemRenderer", "TextMesh", "Outline", with their settings.
void RegisterRenderTypes(TypeRegistry& types);

// ---------------------------------------------------------------------------------------
// Procedural stand-ins for the valley's models, until real assets exist: a stylised low-poly
// look (faceted surfaces, flat colours, snow on every upward face) that reads on a small screen
// at dusk. Every model is built from the primitives below, in metres, +Z forward, base at y = 0
// unless said otherwise; colours are per vertex, lit windows and eyes glow through the mesh's
// emission.
namespace procedural {

Mesh Box(Vec3 size, Color color);  // centred on the origin
// A box narrowing from `bottom` (width x, depth z) at y = 0 to `top` at y = height.
Mesh TaperedBox(float bottomWidth, float bottomDepth, float topWidth, float topDepth, float height,
                Color color);
Mesh Sphere(float radius, int rings, int segments, Color color);       // centred on the origin
Mesh Cylinder(float radius, float height, int segments, Color color);  // base at y = 0
Mesh Cone(float radius, float height, int segments, Color color);      // base at y = 0
// The same surface with every triangle on its own three vertices and its face's normal: the
// faceted look, whatever the shader.
Mesh Faceted(const Mesh& mesh);
// Makes every vertex of `mesh` glow with `amount` of its colour (see Mesh::emission).
void SetEmission(Mesh& mesh, float amount);
// Paints the upward faces of a faceted mesh with snow: faces whose normal rises above `above`
// (0..1, the cosine to straight up) take `snow`, with a little of the old colour's variation.
void SnowOnTop(Mesh& mesh, float above, Color snow);

struct TerrainOptions {
  int cells = 64;         // per side
  float cellSize = 8;     // metres
  float height = 30;      // largest rise, metres
  float valleyFloor = 0;  // the middle stays near this height
  uint64_t seed = 1;
  // One mountain rising out of the valley: its top above (peakX, peakZ), `peakHeight` over the
  // ground around it, its foot `peakRadius` from the top. No mountain at height 0.
  float peakX = 0, peakZ = 0, peakHeight = 0, peakRadius = 100;
};
// A heightmap centred on the origin: a flat-bottomed valley rising to mountains at the rim.
// Its triangles are the grid's cells cut from (x + 1, z) to (x, z + 1), each flat and shaded
// on its own (faceted); so TerrainHeight is exact only at the corners. Snow with a subtle
// variation (wind-blown drifts lighter, hollows a little bluer), rock showing through where
// the slopes are steep and high.
Mesh Terrain(const TerrainOptions& options);
float TerrainHeight(const TerrainOptions& options, float x, float z);

Mesh Tree(float height, uint64_t seed);  // a layered fir, snow on each layer
Mesh Rock(float radius, uint64_t seed);  // a faceted boulder with a snow cap, its foot sunk
// The broken car, 4 m long, +Z forward, its wheels' axles 0.36 m up at x = +-0.9, z = +-1.3;
// `buried` (0..1) banks a snow drift around it up to about that share of its body.
Mesh Car(Color body, float buried = 0);
// A plank cabin with a snow-laden roof, a chimney and warm lit windows (their glass glows),
// standing on its floor (its top 0.15 m above the origin) with a foundation reaching 0.6 m
// below. Its walls are 0.15 m thick, `size` high above the floor; the front (+Z) has a
// doorway of kCabinDoor, in the middle, from the floor up, with nothing in its way.
Mesh Cabin(Vec3 size);
inline constexpr Vec3 kCabinDoor{1.4f, 2.2f, 0.15f};
Mesh Door();      // the panel that fills a cabin's doorway, hinged at its left edge (x = 0)
Mesh Campfire();  // stones, logs and glowing embers on a patch of bare ground

// Character rigs: named joints (empty objects an animation turns) each with a child
// "<name>Mesh" drawing the part.
struct RigPart {
  std::string name;
  std::string parent;  // empty: the rig's root
  Vec3 joint;          // the joint's position in its parent joint's space
  Vec3 meshOffset;     // the part's mesh from its joint
  Mesh mesh;
  Vec3 rest;  // the joint's rest pose, Euler degrees
};
struct RigPlan {
  std::vector<RigPart> parts;  // parents before their children
};
// The character kinds, each with a silhouette of its own at a distance: Avatar (the players:
// a padded jacket in `color` with a pale scarf, dark trousers and boots; hats are cosmetics),
// SxiEyes (man-sized and gaunt, six glowing eyes; the menu's figure "SixEyes"), Scarecrow (sack
// head under a brimmed hat, arms out on a crossbar), SmallMutant (small and hunched, big-headed,
// red eyes), RinoMonster (heavy and broad, head low with a horn), Vladimir (very tall and thin).
// Every kind has the humanoid joints "Hips", "Spine", "Head", "LeftUpperArm", "LeftLowerArm",
// "RightUpperArm", "RightLowerArm", "LeftUpperLeg", "LeftLowerLeg", "RightUpperLeg",
// "RightLowerLeg" (so one animation set fits all); monsters add parts of their own to them (eyes,
// claws, a horn) and glow in their eyes. `color` is the body's main colour. The numbers are the
// data's (a rig component's "kind").
enum class RigKind { Avatar, SxiEyes, Scarecrow, SmallMutant, RinoMonster, Vladimir };
RigPlan Rig(RigKind kind, Color color);
// Builds the parts of `rig` as named children of `root`, sharing one "Lit" material.
void BuildRig(World& world, GameObject& root, const RigPlan& rig);
void BuildRig(World& world, GameObject& root, RigKind kind, Color color);

// The frost overlay's image and normal map.
Texture FrostTexture(int size, uint64_t seed);
Texture FrostNormals(const Texture& frost);

}  // namespace procedural

}  // namespace sb
