// Building helpers shared by the procedural models: faces with a known outside, value noise,
// colour variation.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/render.h"

namespace sb::procedural::parts {

inline constexpr float kPi = 3.14159265358979f;

uint32_t Vertex(Mesh& m, Vec3 p, Vec3 n, Color c);
// A triangle or a quad (corners in order around it) facing `outward`: the corners are put in
// the front-face order whichever way round they were given.
void Triangle(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 outward, Color color);
void Quad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 outward, Color color);

// Repeatable hash in 0..1 of a lattice point and value noise over it (smooth, 0..1).
float Hash(int x, int z, uint64_t seed);
float Noise(float x, float z, uint64_t seed);

Color Shade(Color c, float f);
// `c` made a little lighter or darker by `amount` (0..1) from a 0..1 draw `h`.
Color Vary(Color c, float amount, float h);

}  // namespace sb::procedural::parts
