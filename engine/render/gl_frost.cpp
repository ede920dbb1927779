// The frost overlay (gl_frost.h): which screen cells it frosts, the copy of the picture it reads
// there, and its draw.
#include "engine/render/gl_frost.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render/gl_shaders.h"

namespace sb::gl {

namespace {

constexpr int kCells = kAlphaCells;  // the frost works on the alpha grid's screen cells

using Kind = MaterialBinding::Kind;
// The frost's properties as its program reads them; the first textures go to units 1 and 2
// (the picture is on unit 0).
constexpr MaterialBinding kBlendTex{"uBlend", "_BlendTex", Kind::Texture};
constexpr MaterialBinding kAmount{"uAmount", "_BlendAmount", Kind::Float, 0, 0, 1};
constexpr MaterialBinding kDistortion{"uDistortion", "_Distortion", Kind::Float, 0.1f};
constexpr MaterialBinding kBindings[] = {
    kBlendTex,
    {"uBump", "_BumpMap", Kind::Texture},
    kAmount,
    {"uEdge", "_EdgeSharpness", Kind::Float, 1},
    {"uSee", "_SeeThroughness", Kind::Float, 0.2f, 0, 1},
    kDistortion,
};

// The cells whose frost image's alpha passes the threshold (1 - amount) are frosted.
class FrostCells {
 public:
  FrostCells(const CellAlpha& alpha, float threshold) : alpha_(alpha), threshold_(threshold) {}
  bool Frosted(int cx, int cy) const { return alpha_[std::size_t(cy * kCells + cx)] > threshold_; }
  bool FrostedIn(int cx0, int cy0, int cx1, int cy1) const {
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx)
        if (Frosted(cx, cy)) return true;
    return false;
  }

 private:
  const CellAlpha& alpha_;
  float threshold_;
};

// Frosted cells side by side in a row: [first, last].
struct Run {
  int row, first, last;
};

std::vector<Run> FrostedRuns(const FrostCells& cells) {
  std::vector<Run> runs;
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx) {
      if (!cells.Frosted(cx, cy)) continue;
      if (!runs.empty() && runs.back().row == cy && runs.back().last == cx - 1)
        runs.back().last = cx;
      else
        runs.push_back({cy, cx, cx});
    }
  return runs;
}

// The cells on a screen of w x h pixels. Image rows run from the top, GL rows from the bottom.
struct CellGrid {
  int w, h;
  int Left(int cx) const { return cx * w / kCells; }
  int Bottom(int cy) const { return h - (cy + 1) * h / kCells; }
  // Two triangles over the cells [first, last] of a row, in 0..1 screen coordinates.
  void Quad(std::vector<float>& out, int row, int first, int last) const {
    const float u0 = float(Left(first)) / float(w), u1 = float(Left(last + 1)) / float(w);
    const float v0 = float(Bottom(row)) / float(h), v1 = float(Bottom(row - 1)) / float(h);
    out.insert(out.end(), {u0, v0, u1, v0, u1, v1, u0, v0, u1, v1, u0, v1});
  }
};

// The triangles over the frosted runs, and over the clear cells between and around them.
void RunQuads(const CellGrid& grid, const std::vector<Run>& runs, std::vector<float>& frosted,
              std::vector<float>& clear) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    grid.Quad(frosted, r.row, r.first, r.last);
    // The clear cells before this run in its row (and after the row's last run).
    const int from = i > 0 && runs[i - 1].row == r.row ? runs[i - 1].last + 1 : 0;
    if (r.first > from) grid.Quad(clear, r.row, from, r.first - 1);
    if ((i + 1 == runs.size() || runs[i + 1].row != r.row) && r.last < kCells - 1)
      grid.Quad(clear, r.row, r.last + 1, kCells - 1);
  }
  for (int cy = 0; cy < kCells; ++cy)  // rows with no frost at all
    if (std::none_of(runs.begin(), runs.end(), [&](const Run& r) { return r.row == cy; }))
      grid.Quad(clear, cy, 0, kCells - 1);
}

int CellCount(const std::vector<Run>& runs) {
  int n = 0;
  for (const Run& r : runs) n += r.last - r.first + 1;
  return n;
}

// The scene is in the picture texture: the clear cells are copied to the screen as they are,
// the frost reads the texture where it lies.
void CopyClearCells(ImageTarget& target, const std::vector<float>& clear) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!clear.empty()) {
    const GLuint copy = target.CopyProgram();
    glUseProgram(copy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target.Picture());
    glUniform1i(glGetUniformLocation(copy, "uSrc"), 0);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(clear.size() * sizeof(float)), clear.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(clear.size() / 2));
  }
  target.PictureOnScreen();
}

// Cells [x0, x1] x [y0, y1], rows from the top.
struct CellRect {
  int x0, y0, x1, y1;
};

// The clear rectangle grown from the middle cell while its edges stay clear of frost; false
// when the middle cell itself is frosted.
bool ClearMiddle(const FrostCells& cells, CellRect& r) {
  r = {kCells / 2, kCells / 2, kCells / 2, kCells / 2};
  const bool hole = !cells.FrostedIn(r.x0, r.y0, r.x1, r.y1);
  for (bool grew = hole; grew;) {
    grew = false;
    if (r.x0 > 0 && !cells.FrostedIn(r.x0 - 1, r.y0, r.x0 - 1, r.y1)) --r.x0, grew = true;
    if (r.x1 < kCells - 1 && !cells.FrostedIn(r.x1 + 1, r.y0, r.x1 + 1, r.y1)) ++r.x1, grew = true;
    if (r.y0 > 0 && !cells.FrostedIn(r.x0, r.y0 - 1, r.x1, r.y0 - 1)) --r.y0, grew = true;
    if (r.y1 < kCells - 1 && !cells.FrostedIn(r.x0, r.y1 + 1, r.x1, r.y1 + 1)) ++r.y1, grew = true;
  }
  return hole;
}

// The scene is on the screen: the picture is copied out where the frost reads it, all around
// the clear middle, in at most four rectangles (each copy costs a round trip of its own, so a
// few large ones beat many small ones). `reach`: how far (pixels) the bent reads reach beyond
// the cell they are drawn in.
void CopyAroundClearMiddle(ImageTarget& target, const CellGrid& grid, const FrostCells& cells,
                           int reach) {
  CellRect m;
  const bool hole = ClearMiddle(cells, m);
  const int w = grid.w, h = grid.h;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.PictureFramebuffer());
  auto copy = [&](int x0, int y0, int x1, int y1) {
    if (x1 > x0 && y1 > y0)
      glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  };
  // The hole in pixels, shrunk by the bent reads' reach.
  const int ix0 = hole ? grid.Left(m.x0) + reach : w, ix1 = hole ? grid.Left(m.x1 + 1) - reach : 0;
  const int iy0 = hole ? grid.Bottom(m.y1) + reach : h;
  const int iy1 = hole ? grid.Bottom(m.y0 - 1) - reach : 0;
  if (ix1 <= ix0 || iy1 <= iy0) {
    copy(0, 0, w, h);
  } else {
    copy(0, iy1, w, h);      // above the hole
    copy(0, 0, w, iy0);      // below it
    copy(0, iy0, ix0, iy1);  // left of it
    copy(ix1, iy0, w, iy1);  // right of it
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

FrostShader::FrostShader() : program_(Program(kCellsVs, kFrostFs)) {}

FrostShader::~FrostShader() {
  glDeleteProgram(program_);
}

void FrostShader::Draw(const Material& m, ImageTarget& target) {
  const int w = target.width, h = target.height;
  const float amount = ReadFloat(m, kAmount);
  if (!(amount > 0) || w <= 0 || h <= 0) return;
  const CellAlpha* alpha = nullptr;
  target.Texture(m.GetTexture(kBlendTex.property), &alpha);
  const FrostCells cells(*alpha, 1 - amount);
  const float distortion = ReadFloat(m, kDistortion);
  const int reach =
      int(std::ceil(std::min(std::abs(distortion), 10.0f) * 0.1f * float(std::max(w, h)))) + 1;
  const std::vector<Run> runs = FrostedRuns(cells);
  if (runs.empty()) return;
  const CellGrid grid{w, h};
  std::vector<float> quads, clear;
  RunQuads(grid, runs, quads, clear);
  target.SetCover(float(CellCount(runs)) / float(kCells * kCells));
  const GLuint picture = target.Picture();
  glViewport(0, 0, w, h);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  target.BindCells();
  if (target.PictureInTexture())
    CopyClearCells(target, clear);
  else
    CopyAroundClearMiddle(target, grid, cells, reach);
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, picture);
  glUniform1i(glGetUniformLocation(program_, "uSrc"), 0);
  BindMaterial(program_, m, kBindings, target, 1);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quads.size() * sizeof(float)), quads.data(),
               GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size() / 2));
  glBindVertexArray(0);
}

}  // namespace sb::gl
