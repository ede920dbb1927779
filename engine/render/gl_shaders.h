// GLSL ES 3.00 sources of the GL renderer's programs (one per pass kind), and their compilation.
#pragma once

namespace sb::gl {

extern const char* const kLitVs;       // meshes: world position, normal, colour
extern const char* const kLitFs;       // sun, point and spot lights, fog
extern const char* const kParticleVs;  // point sprites sized by distance
extern const char* const kParticleFs;
extern const char* const kQuadVs;  // one triangle over the whole target, uv 0..1
extern const char* const kCopyFs;
extern const char* const kFrostFs;  // the frost overlay (see its comment)
extern const char* const kTextVs;   // world text glyph quads
extern const char* const kTextFs;

// Compiles and links a program; throws with the driver's log when that fails.
unsigned Program(const char* vertexSource, const char* fragmentSource);

}  // namespace sb::gl
