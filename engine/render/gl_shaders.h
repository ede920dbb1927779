// GLSL ES 3.00 sources of the GL renderer's programs (one per pass kind), and their compilation.
#pragma once

#include <string>

namespace sb::gl {

// Meshes: world position, normal, colour, emission. Compiled per variant with the defines
// PIXEL_LIGHTS (0..8 point and spot lights per pixel), VERTEX_LIGHTS (0 or 4 more per vertex),
// SHADOWS (0/1, the sun's shadow map), UNLIT (0/1), FLAT (0/1, face normals) and INSTANCED
// (0/1: the transform is each instance's vertex attributes, not a uniform). Every loop
// runs to a compile-time count so that the compiler unrolls it and each light's uniforms are
// read at a fixed place: a loop to a uniform count with an early break reads them indirectly,
// lane by lane on a software rasteriser, and made the lit shader several times dearer.
extern const char* const kLitVs;
extern const char* const kLitFs;
extern const char* const kShadowVs;   // shadow casters' depth from the sun (INSTANCED 0/1)
extern const char* const kShadowFs;   // (depth only)
extern const char* const kOutlineVs;  // a mesh blown up away from its centre
extern const char* const kOutlineFs;  // its colour, fogged
extern const char* const kSkyVs;      // a dome at the far plane: horizon to zenith, sun glow
extern const char* const kSkyFs;
extern const char* const kParticleVs;  // point sprites sized by distance
extern const char* const kParticleFs;
extern const char* const kCellsVs;  // screen cells given in 0..1 screen coordinates
extern const char* const kCopyFs;   // the source picture as it is, pixel for pixel
extern const char* const kFrostFs;  // the frost overlay (see its comment)
extern const char* const kTextVs;   // world text glyph quads
extern const char* const kTextFs;

// Compiles and links a program, with `defines` ("#define NAME value" lines) placed after the
// version line of both stages; throws with the driver's log when that fails.
unsigned Program(const char* vertexSource, const char* fragmentSource,
                 const std::string& defines = "");

}  // namespace sb::gl
