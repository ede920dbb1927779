// The lit draws the opaque and transparent passes share: the lights each draw gets, its
// program state, and the batch dispatch that draws equal states in one call (batching.h); the
// shadow casters' batches too.
#include <algorithm>
#include <vector>

#include "engine/render/gl_frame.h"

namespace sb {

using gl::GpuMesh;
using gl::kMaxPixelLights;
using gl::kVertexLights;
using gl::LitProgram;
using gl::LitState;
using gl::LitVariant;
using gl::Mat4;

namespace {

bool IsUnlit(const Material* m) {
  return m && m->shader() == "Unlit";
}

}  // namespace

// The lights that reach a draw, most important (brightest where it stands) first: the first
// ones per pixel up to the quality's budget, up to four more per vertex.
void GlRenderer::Impl::PickLights(Frame& f, const Frame::Draw& dr) {
  pixelPick.clear();
  vertexPick.clear();
  picks.clear();
  for (int i = 0; i < int(f.lights.size()); ++i) {
    const Frame::LocalLight& l = f.lights[std::size_t(i)];
    const float gap = Distance(l.pos, dr.centre) - dr.radius;
    if (gap < l.range) picks.push_back({l.intensity * (1 - std::max(gap, 0.0f) / l.range), i});
  }
  const std::size_t keep = std::min(picks.size(), std::size_t(f.pixelLights + kVertexLights));
  std::partial_sort(picks.begin(), picks.begin() + std::ptrdiff_t(keep), picks.end(),
                    [](const Pick& a, const Pick& b) { return a.weight > b.weight; });
  for (std::size_t i = 0; i < keep; ++i) {
    const bool perPixel = int(pixelPick.size()) < f.pixelLights;
    (perPixel ? pixelPick : vertexPick).push_back(picks[i].index);
    f.lightUsed[std::size_t(picks[i].index)] = true;
    if (perPixel) f.pixelUsed[std::size_t(picks[i].index)] = true;
  }
}

void GlRenderer::Impl::SetLitFrame(LitProgram& p, const Frame& f) {
  p.frameSet = frameNumber;
  const RenderSettings& rs = *f.settings;
  glUniformMatrix4fv(U(p.id, "uViewProj"), 1, GL_FALSE, f.viewProj.m);
  glUniform3f(U(p.id, "uCamPos"), f.camPos.x, f.camPos.y, f.camPos.z);
  glUniform2f(U(p.id, "uFog"), f.fogStart, f.fogEnd);
  glUniform3f(U(p.id, "uFogColor"), rs.fogColor.r, rs.fogColor.g, rs.fogColor.b);
  glUniform3f(U(p.id, "uAmbientSky"), rs.ambientLight.r, rs.ambientLight.g, rs.ambientLight.b);
  glUniform3f(U(p.id, "uAmbientGround"), rs.ambientGroundColor.r, rs.ambientGroundColor.g,
              rs.ambientGroundColor.b);
  glUniform3f(U(p.id, "uSunDir"), f.sunDir.x, f.sunDir.y, f.sunDir.z);
  glUniform3f(U(p.id, "uSunColor"), f.sunColor.r, f.sunColor.g, f.sunColor.b);
  if (f.shadows) {
    glUniformMatrix4fv(U(p.id, "uShadowMatrix"), 1, GL_FALSE, f.shadowMatrix.m);
    glUniform4fv(U(p.id, "uShadowParams"), 1, f.shadowParams);
  }
}

LitState GlRenderer::Impl::StateOf(Frame& f, const Frame::Draw& dr) {
  const MeshRenderer& r = *dr.renderer;
  const Material* mat = r.material.get();
  LitState s;
  LitVariant& v = s.variant;
  v.unlit = IsUnlit(mat);
  v.flat = mat && mat->GetFloat("_Flat") != 0;
  // Wholly in the fog, a mesh shows as the fog's colour (and its glow) whatever lights it: it
  // is drawn unlit, as it is beyond the shadows' reach without them.
  if (f.settings->fog && dr.distance > f.fogEnd) v.unlit = true;
  s.pixel.fill(-1);
  s.vertex.fill(-1);
  if (!v.unlit) {
    PickLights(f, dr);
    v.pixelLights = int(pixelPick.size());
    v.vertexLights = !vertexPick.empty();
    v.shadows = f.shadows && r.receiveShadows && dr.distance < f.shadowReach;
    std::copy(pixelPick.begin(), pixelPick.end(), s.pixel.begin());
    std::copy(vertexPick.begin(), vertexPick.end(), s.vertex.begin());
  }
  const Color c = mat ? mat->color : Color::White();
  s.color = {c.r, c.g, c.b, c.a};
  const Color e =
      mat && mat->HasColor("_EmissionColor") ? mat->GetColor("_EmissionColor") : Color::Black();
  s.emission = {e.r, e.g, e.b};
  // Back faces are culled unless the material's "_Cull" is 0; a mirroring scale turns the
  // mesh's triangles around, so its front faces wind the other way.
  if (!(mat && mat->GetFloat("_Cull", 2) == 0)) {
    const Vec3 sc = r.transform().lossyScale();
    s.frontFace = sc.x * sc.y * sc.z < 0 ? GL_CCW : GL_CW;
  }
  return s;
}

LitProgram& GlRenderer::Impl::UseState(Frame& f, const LitState& s) {
  LitProgram& p = Lit(s.variant);
  glUseProgram(p.id);
  if (p.frameSet != frameNumber) SetLitFrame(p, f);
  glUniform4f(p.color, s.color[0], s.color[1], s.color[2], s.color[3]);
  glUniform3f(p.emission, s.emission[0], s.emission[1], s.emission[2]);
  // The picked lights' uniforms; the vertex stage always runs all four, and one not picked
  // gets no light.
  auto upload = [&](const int* picked, int n, GLint pos, GLint color, GLint dir) {
    float lp[4 * kMaxPixelLights] = {}, lc[4 * kMaxPixelLights] = {}, ld[4 * kMaxPixelLights] = {};
    for (int i = 0; i < n; ++i) {
      if (picked[i] < 0) {
        lp[i * 4 + 3] = 1;
        continue;
      }
      const Frame::LocalLight& l = f.lights[std::size_t(picked[i])];
      std::copy(l.pos4, l.pos4 + 4, lp + i * 4);
      std::copy(l.color4, l.color4 + 4, lc + i * 4);
      std::copy(l.dir4, l.dir4 + 4, ld + i * 4);
    }
    glUniform4fv(pos, n, lp);
    glUniform4fv(color, n, lc);
    glUniform4fv(dir, n, ld);
  };
  if (s.variant.pixelLights > 0)
    upload(s.pixel.data(), s.variant.pixelLights, p.lightPos, p.lightColor, p.lightDir);
  if (s.variant.vertexLights)
    upload(s.vertex.data(), kVertexLights, p.vertexPos, p.vertexColor, p.vertexDir);
  if (s.frontFace == 0) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(s.frontFace);
  }
  return p;
}

namespace {

void SetModel(const LitProgram& p, const Transform& t) {
  const Vec3 s = t.lossyScale();
  const Mat4 m = gl::Model(t.position(), t.rotation(), s);
  float nm[9];
  gl::NormalMatrix(t.rotation(), s, nm);
  glUniformMatrix4fv(p.model, 1, GL_FALSE, m.m);
  glUniformMatrix3fv(p.normalMat, 1, GL_FALSE, nm);
}

}  // namespace

void GlRenderer::Impl::DrawLit(Frame& f, const Frame::Draw& dr) {
  const LitProgram& p = UseState(f, StateOf(f, dr));
  SetModel(p, dr.renderer->transform());
  glBindVertexArray(dr.mesh->vao);
  gl::DrawIndexed(draws, dr.first, dr.count);
}

GLuint GlRenderer::Impl::InstancedVao(GpuMesh& g) {
  if (!g.instancedVao) g.instancedVao = gl::MakeInstancedVertexArray(g.vbo, g.ibo);
  return g.instancedVao;
}

render::DrawItem GlRenderer::Impl::Item(uint32_t state, GpuMesh& g, MeshRenderer* owner,
                                        GLsizei first, GLsizei count, float distance) {
  const bool whole = first == 0 && count == g.count;
  return {state, &g, owner, first, count, distance, whole && !g.smallIndices.empty()};
}

namespace {

void ModelOf(const Transform& t, Mat4& model, float normal[9]) {
  const Vec3 s = t.lossyScale();
  model = gl::Model(t.position(), t.rotation(), s);
  gl::NormalMatrix(t.rotation(), s, normal);
}

// Merged meshes are moved already: they are drawn with identity matrices.
void SetIdentity(GLint model, GLint normal) {
  const Mat4 one;
  const float n[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  glUniformMatrix4fv(model, 1, GL_FALSE, one.m);
  if (normal >= 0) glUniformMatrix3fv(normal, 1, GL_FALSE, n);
}

}  // namespace

std::vector<std::size_t> GlRenderer::Impl::AddBatchData(const render::BatchPlan& plan,
                                                        const std::vector<MeshRenderer*>& owners,
                                                        const std::vector<GpuMesh*>& meshes) {
  instances.Clear();
  merged.Clear();
  std::vector<std::size_t> starts(plan.batches.size(), 0);
  bool anyMerged = false;
  Mat4 model;
  float normal[9];
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    if (!batch.merged && batch.instances() < 2) continue;
    anyMerged = anyMerged || batch.merged;
    for (std::size_t m = batch.begin; m < batch.end; ++m) {
      const std::size_t item = plan.members[m];
      ModelOf(owners[item]->transform(), model, normal);
      const GpuMesh& g = *meshes[item];
      const std::size_t at = batch.merged
                                 ? merged.Add(g.smallVertices, g.smallIndices, model.m, normal)
                                 : instances.Add(model.m, normal);
      if (m == batch.begin) starts[b] = at;
    }
  }
  if (instances.size() > 0) instances.Upload();
  if (anyMerged) merged.Upload();
  return starts;
}

void GlRenderer::Impl::DrawLitBatched(Frame& f, const std::vector<Frame::Draw>& list) {
  litStates.Clear();
  std::vector<render::DrawItem> items;
  std::vector<MeshRenderer*> owners;
  std::vector<GpuMesh*> meshesOf;
  items.reserve(list.size());
  for (const Frame::Draw& dr : list) {
    items.push_back(
        Item(litStates.Id(StateOf(f, dr)), *dr.mesh, dr.renderer, dr.first, dr.count, dr.distance));
    owners.push_back(dr.renderer);
    meshesOf.push_back(dr.mesh);
  }
  const render::BatchPlan plan = render::PlanBatches(items);
  const std::vector<std::size_t> starts = AddBatchData(plan, owners, meshesOf);
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    const Frame::Draw& dr = list[plan.members[batch.begin]];
    LitState s = litStates[batch.state];
    s.variant.instanced = batch.instances() > 1;
    const LitProgram& p = UseState(f, s);
    GLsizei first = batch.first;
    if (batch.merged) {
      SetIdentity(p.model, p.normalMat);
      merged.Bind();
      first = GLsizei(starts[b]);
    } else if (s.variant.instanced) {
      glBindVertexArray(InstancedVao(*dr.mesh));
      instances.Point(starts[b]);
    } else {
      SetModel(p, dr.renderer->transform());
      glBindVertexArray(dr.mesh->vao);
    }
    gl::DrawIndexed(draws, first, batch.count, GLsizei(batch.instances()));
  }
}

void GlRenderer::Impl::DrawCasters(const std::vector<MeshRenderer*>& casters, GLint uModel) {
  std::vector<render::DrawItem> items;
  std::vector<GpuMesh*> meshesOf;
  items.reserve(casters.size());
  for (MeshRenderer* r : casters) {
    GpuMesh& g = Upload(r->mesh);
    items.push_back(Item(0, g, r, 0, g.count, 0));
    meshesOf.push_back(&g);
  }
  const render::BatchPlan plan = render::PlanBatches(items, batching);
  const std::vector<std::size_t> starts = AddBatchData(plan, casters, meshesOf);
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    const render::Batch& batch = plan.batches[b];
    const std::size_t first = plan.members[batch.begin];
    GpuMesh& g = *meshesOf[first];
    if (batch.merged) {
      glUseProgram(shadow);
      SetIdentity(uModel, -1);
      merged.Bind();
      gl::DrawIndexed(draws, GLsizei(starts[b]), batch.count);
      continue;
    }
    if (batch.instances() > 1) {
      glUseProgram(shadowInstanced);
      glBindVertexArray(InstancedVao(g));
      instances.Point(starts[b]);
    } else {
      glUseProgram(shadow);
      const Transform& t = casters[first]->transform();
      const Mat4 m = gl::Model(t.position(), t.rotation(), t.lossyScale());
      glUniformMatrix4fv(uModel, 1, GL_FALSE, m.m);
      glBindVertexArray(g.vao);
    }
    gl::DrawIndexed(draws, 0, g.count, GLsizei(batch.instances()));
  }
}

}  // namespace sb
