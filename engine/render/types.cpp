// Scene-data names and fields of the render components.
#include <cmath>

#include "platform/data.h"
#include "platform/render.h"

namespace sb {

// Reads colours from scene data and ties the names used there to members of the render components.
// ReadScalar reports by its return text, where empty means success, and writes the colour only
// after every part has passed, so a failed read leaves the old value. RegisterRenderTypes chains
// Field calls on each registered type; the strings are what scene data must spell, and they need
// not match the member, as lightType shows.
std::string ReadScalar(Color& out, const Data& d) {
  const Data::List* l = d.asList();
  if (!l || (l->size() != 3 && l->size() != 4))
    return "expected a colour [r, g, b] or [r, g, b, a]";
  // Alpha starts at 1, so a three-part colour such as [1, 0, 0] comes out opaque.
  float c[4] = {1, 1, 1, 1};
  for (std::size_t i = 0; i < l->size(); ++i) {
    const double* v = (*l)[i].asNumber();
    // The finite test is needed for NaN, which would slip through both range comparisons because
    // each is false for it.
    if (!v || !std::isfinite(*v) || *v < 0 || *v > 1) return "colour parts are numbers from 0 to 1";
    c[i] = static_cast<float>(*v);
  }
  out = {c[0], c[1], c[2], c[3]};
  return "";
}

void RegisterRenderTypes(TypeRegistry& types) {
  types.Register<Camera>("Camera")
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("nearClipPlane", &Camera::nearClipPlane)
      .Field("farClipPlane", &Camera::farClipPlane)
      .Field("backgroundColor", &Camera::backgroundColor)
      .Field("depth", &Camera::depth);
  types.Register<Light>("Light")
      .Field("lightType", &Light::type)  // 0 directional, 1 point, 2 spot
      .Field("color", &Light::color)
      .Field("intensity", &Light::intensity)
      .Field("range", &Light::range)
      .Field("spotAngle", &Light::spotAngle)
      .Field("shadows", &Light::shadows)  // 0 none, 1 hard, 2 soft
      .Field("shadowStrength", &Light::shadowStrength);
  types.Register<MeshRenderer>("MeshRenderer")
      .Field("mesh", &MeshRenderer::mesh)
      .Field("castShadows", &MeshRenderer::castShadows)
      .Field("receiveShadows", &MeshRenderer::receiveShadows);
  types.Register<ParticleSystem>("ParticleSystem")
      .Field("playOnAwake", &ParticleSystem::playOnAwake)
      .Field("looping", &ParticleSystem::looping)
      .Field("duration", &ParticleSystem::duration)
      .Field("emissionRate", &ParticleSystem::emissionRate)
      .Field("burstCount", &ParticleSystem::burstCount)
      .Field("maxParticles", &ParticleSystem::maxParticles)
      .Field("startLifetime", &ParticleSystem::startLifetime)
      .Field("startSpeed", &ParticleSystem::startSpeed)
      .Field("startSize", &ParticleSystem::startSize)
      .Field("startColor", &ParticleSystem::startColor)
      .Field("gravityModifier", &ParticleSystem::gravityModifier)
      .Field("shape", &ParticleSystem::shape)  // 0 sphere, 1 cone, 2 box
      .Field("shapeAngle", &ParticleSystem::shapeAngle)
      .Field("shapeRadius", &ParticleSystem::shapeRadius)
      .Field("worldSpace", &ParticleSystem::worldSpace)
      .Field("wind", &ParticleSystem::wind);
  types.Register<ParticleSystemRenderer>("ParticleSystemRenderer")
      .Field("maxParticleSize", &ParticleSystemRenderer::maxParticleSize);
  types.Register<TextMesh>("TextMesh")
      .Field("text", &TextMesh::text)
      .Field("color", &TextMesh::color)
      .Field("characterSize", &TextMesh::characterSize)
      .Field("anchor", &TextMesh::anchor)
      .Field("outline", &TextMesh::outline)
      .Field("outlineColor", &TextMesh::outlineColor);
  types.Register<Outline>("Outline")
      .Field("color", &Outline::color)
      .Field("width", &Outline::width);
}

}  // namespace sb
