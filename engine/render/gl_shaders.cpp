// GLSL ES 3.00 sources of the GL renderer's programs, and their compilation.
#include "engine/render/gl_shaders.h"

#include <epoxy/gl.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace sb::gl {

const char* const kLitVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNormal;
layout(location=2) in vec4 aColor;
layout(location=3) in float aEmission;
#if INSTANCED
layout(location=4) in mat4 aModel;  // each instance's transform (see gl_instancing.h)
layout(location=8) in mat3 aNormalMat;
#define MODEL aModel
#define NORMAL_MAT aNormalMat
#else
uniform mat4 uModel;
uniform mat3 uNormalMat;
#define MODEL uModel
#define NORMAL_MAT uNormalMat
#endif
uniform mat4 uViewProj;
uniform vec4 uColor;
uniform vec3 uEmissionColor, uCamPos;
uniform vec2 uFog;  // start, end; fog off reads as an end far beyond everything
out vec3 vWorld; out vec3 vNormal; out vec4 vColor; out vec3 vGlow; out float vFog, vGlowFog;
#if SHADOWS
// World to shadow-map coordinates (0..1 and depth), the normal offset that keeps lit faces
// from shadowing themselves, and where the shadows fade out.
uniform mat4 uShadowMatrix;
uniform vec4 uShadowParams;  // normal offset (m), fade start (m), 1 / fade length, strength
out vec3 vShadow; out float vShadowWeight;
#endif
#if VERTEX_LIGHTS > 0
uniform vec4 uVertexLightPos[VERTEX_LIGHTS];    // as the pixel lights' uniforms below
uniform vec4 uVertexLightColor[VERTEX_LIGHTS];
uniform vec4 uVertexLightDir[VERTEX_LIGHTS];
out vec3 vLight;
#endif
void main() {
  vec4 w = MODEL * vec4(aPos, 1.0);
  vec3 n = normalize(NORMAL_MAT * aNormal);
  vWorld = w.xyz;
  vNormal = n;
  vColor = uColor * aColor;
  vGlow = vColor.rgb * aEmission + uEmissionColor;
  float dist = length(w.xyz - uCamPos);
  vFog = clamp((uFog.y - dist) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0);
  // What glows shines through the fog two and a half times as far as lit surfaces show.
  vGlowFog = clamp((uFog.y * 2.5 - dist) / max(uFog.y * 2.5 - uFog.x, 1e-4), 0.0, 1.0);
#if SHADOWS
  vShadow = (uShadowMatrix * vec4(w.xyz + n * uShadowParams.x, 1.0)).xyz;
  vShadowWeight = uShadowParams.w * clamp(1.0 - (dist - uShadowParams.y) * uShadowParams.z,
                                          0.0, 1.0);
#endif
#if VERTEX_LIGHTS > 0
  vLight = vec3(0.0);
  for (int i = 0; i < VERTEX_LIGHTS; ++i) {
    vec3 d = uVertexLightPos[i].xyz - w.xyz;
    float d2 = dot(d, d);
    float inv = inversesqrt(max(d2, 1e-8));
    float att = clamp(1.0 - d2 * inv * uVertexLightPos[i].w, 0.0, 1.0);
    float cone = clamp((dot(d, uVertexLightDir[i].xyz) * -inv - uVertexLightDir[i].w) *
                       uVertexLightColor[i].w + (1.0 - sign(uVertexLightColor[i].w)), 0.0, 1.0);
    vLight += uVertexLightColor[i].rgb * (max(dot(n, d), 0.0) * inv * att * att * cone);
  }
#endif
  gl_Position = uViewProj * w;
})";

// Light = hemisphere ambient + sun (times its shadow) + point and spot lights; emission is
// added unlit, and carries further through the fog (windows and eyes in the murk); fog is
// computed per vertex (it is linear in distance, so the error across a triangle is small, and
// it saves a square root per pixel).
const char* const kLitFs = R"(#version 300 es
precision highp float;
in vec3 vWorld; in vec3 vNormal; in vec4 vColor; in vec3 vGlow; in float vFog, vGlowFog;
uniform vec3 uAmbientSky, uAmbientGround, uSunDir, uSunColor, uFogColor;
#if SHADOWS
uniform highp sampler2DShadow uShadowMap;
in vec3 vShadow; in float vShadowWeight;
#endif
#if VERTEX_LIGHTS > 0
in vec3 vLight;
#endif
#if PIXEL_LIGHTS > 0
uniform vec4 uLightPos[PIXEL_LIGHTS];    // xyz, 1 / range
uniform vec4 uLightColor[PIXEL_LIGHTS];  // rgb times intensity, cone sharpness (0 for points)
uniform vec4 uLightDir[PIXEL_LIGHTS];    // spot axis, cosine of the cone's half angle
#endif
#if FLAT
uniform vec3 uCamPos;
#endif
out vec4 frag;
void main() {
  vec3 c = vColor.rgb;
#if !UNLIT
#if FLAT
  vec3 n = normalize(cross(dFdx(vWorld), dFdy(vWorld)));
  n = dot(n, uCamPos - vWorld) < 0.0 ? -n : n;
#else
  vec3 n = normalize(vNormal);
#endif
  float sun = max(dot(n, -uSunDir), 0.0);
#if SHADOWS
  sun *= 1.0 - vShadowWeight * (1.0 - texture(uShadowMap, vShadow));
#endif
  vec3 light = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5) + uSunColor * sun;
#if VERTEX_LIGHTS > 0
  light += vLight;
#endif
#if PIXEL_LIGHTS > 0
  for (int i = 0; i < PIXEL_LIGHTS; ++i) {
    vec3 d = uLightPos[i].xyz - vWorld;
    float d2 = dot(d, d);
    float inv = inversesqrt(max(d2, 1e-8));
    float att = clamp(1.0 - d2 * inv * uLightPos[i].w, 0.0, 1.0);
    // Points have a cone sharpness of 0: the clamp then reads 1 whatever the angle.
    float cone = clamp((dot(d, uLightDir[i].xyz) * -inv - uLightDir[i].w) * uLightColor[i].w
                       + (1.0 - sign(uLightColor[i].w)), 0.0, 1.0);
    light += uLightColor[i].rgb * (max(dot(n, d), 0.0) * inv * att * att * cone);
  }
#endif
  c *= light;
#endif
  frag = vec4(mix(uFogColor, c, vFog) + vGlow * vGlowFog, vColor.a);
})";

const char* const kShadowVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
#if INSTANCED
layout(location=4) in mat4 aModel;
#define MODEL aModel
#else
uniform mat4 uModel;
#define MODEL uModel
#endif
uniform mat4 uLightViewProj;
void main() { gl_Position = uLightViewProj * (MODEL * vec4(aPos, 1.0)); })";

const char* const kShadowFs = R"(#version 300 es
precision mediump float;
void main() {})";

const char* const kOutlineVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNormal;
uniform mat4 uModel, uViewProj;
uniform float uInflate;
uniform vec3 uCentre, uCamPos;
uniform vec2 uFog;
out float vFog;
void main() {
  // Blown up away from the mesh's centre, so the silhouette grows on every side.
  vec3 away = aPos - uCentre;
  vec3 p = aPos + (dot(away, away) > 1e-8 ? normalize(away) : aNormal) * uInflate;
  vec4 w = uModel * vec4(p, 1.0);
  vFog = clamp((uFog.y - length(w.xyz - uCamPos)) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0);
  gl_Position = uViewProj * w;
})";

const char* const kOutlineFs = R"(#version 300 es
precision highp float;
in float vFog;
uniform vec4 uColor;
uniform vec3 uFogColor;
out vec4 frag;
void main() { frag = vec4(mix(uFogColor, uColor.rgb, vFog), uColor.a); })";

// The sky is a dome of directions around the camera, shaded per vertex: its gradient and the
// sun's glow are smooth enough that the pixels only interpolate them (a per-pixel sky cost a
// quarter of the valley frame on a software rasteriser).
const char* const kSkyVs = R"(#version 300 es
layout(location=0) in vec3 aDir;  // a unit direction; below the horizon the dome is fog
uniform mat4 uViewRotProj;        // the camera's rotation and projection only
uniform vec3 uHorizon, uZenith, uSunDir, uSunGlow;
out vec3 vColor;
void main() {
  vec3 c = mix(uHorizon, uZenith, sqrt(max(aDir.y, 0.0)));
  float s = max(dot(aDir, -uSunDir), 0.0);
  s *= s;
  s *= s;
  vColor = c + uSunGlow * (s * s * 0.6 + s * 0.25);
  vec4 p = uViewRotProj * vec4(aDir, 1.0);
  gl_Position = p.xyww;  // at the far plane: only where nothing was drawn
})";

const char* const kSkyFs = R"(#version 300 es
precision mediump float;
in vec3 vColor;
out vec4 frag;
void main() { frag = vec4(vColor, 1.0); })";

const char* const kParticleVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec4 aColor;
layout(location=2) in float aSize;
uniform mat4 uViewProj;
uniform float uPixelsPerUnit, uMaxPixels;
out vec4 vColor; out vec3 vWorld;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  gl_PointSize = clamp(aSize * uPixelsPerUnit / max(gl_Position.w, 0.05), 1.0, uMaxPixels);
  vColor = aColor; vWorld = aPos;
})";

// Soft particles fade out where they come close to what lies behind them (the scene's depth,
// copied before the particles), instead of cutting a hard line into it.
const char* const kParticleFs = R"(#version 300 es
precision highp float;
in vec4 vColor; in vec3 vWorld;
uniform vec3 uCamPos, uFogColor;
uniform vec2 uFog, uNearFar;
uniform int uFogOn, uSoft;
uniform float uSoftRange;
uniform highp sampler2D uDepth;
out vec4 frag;
float Distance(float depth) {
  float z = depth * 2.0 - 1.0, n = uNearFar.x, f = uNearFar.y;
  return 2.0 * n * f / (f + n - z * (f - n));
}
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float a = clamp(1.0 - dot(p, p), 0.0, 1.0);
  if (uSoft == 1) {
    float scene = texelFetch(uDepth, ivec2(gl_FragCoord.xy), 0).r;
    a *= clamp((Distance(scene) - Distance(gl_FragCoord.z)) / uSoftRange, 0.0, 1.0);
  }
  if (a <= 0.0) discard;
  vec3 c = vColor.rgb;
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    c = mix(uFogColor, c, clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0));
  }
  frag = vec4(c, vColor.a * a);
})";

const char* const kCopyFs = R"(#version 300 es
precision highp float;
uniform sampler2D uSrc;
out vec4 frag;
void main() { frag = texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0); })";

const char* const kCellsVs = R"(#version 300 es
layout(location=0) in vec2 aPos;  // 0..1 across the target, y up
out vec2 vUv;
void main() {
  vUv = aPos;
  gl_Position = vec4(aPos * 2.0 - 1.0, 0.0, 1.0);
})";

// Frost creeps in from the edges as _BlendAmount grows: a pixel is frosted where the frost
// image's alpha rises above 1 - amount, _EdgeSharpness hardens the border between clear and
// frosted glass, the normal map (_BumpMap) bends the picture behind the frost by up to
// _Distortion / 10 of the screen, and _SeeThroughness lets that much of the picture through.
//
// It is drawn only over the screen cells where some frost lies, reading a copy of just those
// cells of the picture, and only when the amount is above 0. Drawn as one pass over the whole
// screen from a picture rendered offscreen, the frost cost a full-screen copy of the picture
// (every frame, frost or not: the effect is always on the player's camera) plus three
// filtered texture reads for every pixel. The picture is read with texelFetch at whole
// pixels: there is nothing to filter at a pixel's own place, and the bent reads stay as sharp.
const char* const kFrostFs = R"(#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uSrc, uBlend, uBump;
uniform float uAmount, uEdge, uSee, uDistortion;
out vec4 frag;
void main() {
  vec2 frostUv = vec2(vUv.x, 1.0 - vUv.y);
  vec4 frost = texture(uBlend, frostUv);
  vec2 n = texture(uBump, frostUv).xy * 2.0 - 1.0;
  float mask = clamp((frost.a - (1.0 - uAmount)) * (1.5 + uEdge * 6.0), 0.0, 1.0);
  ivec2 size = textureSize(uSrc, 0);
  vec2 bend = n * (uDistortion * mask * 0.1) * vec2(size);
  vec3 scene = texelFetch(uSrc, clamp(ivec2(gl_FragCoord.xy + bend), ivec2(0), size - 1), 0).rgb;
  vec3 frosted = mix(frost.rgb, scene, uSee) + frost.rgb * 0.1;
  frag = vec4(mix(scene, frosted, mask), 1.0);
})";

const char* const kTextVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec2 aUv;
layout(location=2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vUv; out vec4 vColor; out vec3 vWorld;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  vUv = aUv; vColor = aColor; vWorld = aPos;
})";

const char* const kTextFs = R"(#version 300 es
precision highp float;
in vec2 vUv; in vec4 vColor; in vec3 vWorld;
uniform sampler2D uAtlas;
uniform vec3 uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn;
out vec4 frag;
void main() {
  float a = texture(uAtlas, vUv).r * vColor.a;
  if (a <= 0.01) discard;
  vec3 c = vColor.rgb;
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    c = mix(uFogColor, c, clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0));
  }
  frag = vec4(c, a);
})";

namespace {

GLuint Compile(GLenum kind, const char* src, const std::string& defines) {
  // The version line must stay first: the defines go right after it.
  std::string text = src;
  const std::size_t eol = text.find('\n');
  if (!defines.empty()) text.insert(eol == std::string::npos ? text.size() : eol + 1, defines);
  const char* p = text.c_str();
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw std::runtime_error(std::string("shader did not compile: ") + log);
  }
  return s;
}

}  // namespace

unsigned Program(const char* vs, const char* fs, const std::string& defines) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs, defines), f = Compile(GL_FRAGMENT_SHADER, fs, defines);
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    glDeleteProgram(p);
    throw std::runtime_error(std::string("shader program did not link: ") + log);
  }
  return p;
}

}  // namespace sb::gl
