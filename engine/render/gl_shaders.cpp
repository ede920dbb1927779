// GLSL ES 3.00 sources of the GL renderer's programs, and their compilation.
#include "engine/render/gl_shaders.h"

#include <epoxy/gl.h>

#include <stdexcept>
#include <string>

namespace sb::gl {

const char* const kLitVs = R"(#version 300 es
layout(location=0) in vec3 aPos;
layout(location=1) in vec3 aNormal;
layout(location=2) in vec4 aColor;
uniform mat4 uModel, uViewProj;
uniform mat3 uNormalMat;
uniform float uInflate;
uniform vec3 uCentre;
out vec3 vWorld; out vec3 vNormal; out vec4 vColor;
void main() {
  // Outlines blow the mesh up away from its centre, so its silhouette grows on every side.
  vec3 away = aPos - uCentre;
  vec3 p = aPos + (dot(away, away) > 1e-8 ? normalize(away) : aNormal) * uInflate;
  vec4 w = uModel * vec4(p, 1.0);
  vWorld = w.xyz;
  vNormal = normalize(uNormalMat * aNormal);
  vColor = aColor;
  gl_Position = uViewProj * w;
})";

const char* const kLitFs = R"(#version 300 es
precision highp float;
in vec3 vWorld; in vec3 vNormal; in vec4 vColor;
uniform vec4 uColor;
uniform vec3 uAmbient, uSunDir, uSunColor, uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn, uUnlit, uLightCount, uVertexColors;
uniform vec4 uLightPos[8], uLightColor[8], uLightDir[8];
out vec4 frag;
void main() {
  vec4 base = uVertexColors == 1 ? uColor * vColor : uColor;
  vec3 c = base.rgb;
  if (uUnlit == 0) {
    vec3 n = normalize(vNormal);
    vec3 light = uAmbient + uSunColor * max(dot(n, -uSunDir), 0.0);
    for (int i = 0; i < 8; ++i) {
      if (i >= uLightCount) break;
      vec3 d = uLightPos[i].xyz - vWorld;
      float dist = length(d);
      vec3 l = d / max(dist, 1e-4);
      float att = clamp(1.0 - dist / uLightPos[i].w, 0.0, 1.0);
      att *= att;
      if (uLightColor[i].w > 1.5) {
        float cs = dot(-l, uLightDir[i].xyz);
        att *= smoothstep(uLightDir[i].w, mix(uLightDir[i].w, 1.0, 0.25), cs);
      }
      light += uLightColor[i].rgb * max(dot(n, l), 0.0) * att;
    }
    c *= light;
  }
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    float f = clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0);
    c = mix(uFogColor, c, f);
  }
  frag = vec4(c, base.a);
})";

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

const char* const kParticleFs = R"(#version 300 es
precision highp float;
in vec4 vColor; in vec3 vWorld;
uniform vec3 uCamPos, uFogColor;
uniform vec2 uFog;
uniform int uFogOn;
out vec4 frag;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float a = clamp(1.0 - dot(p, p), 0.0, 1.0);
  if (a <= 0.0) discard;
  vec3 c = vColor.rgb;
  if (uFogOn == 1) {
    float d = length(vWorld - uCamPos);
    c = mix(uFogColor, c, clamp((uFog.y - d) / max(uFog.y - uFog.x, 1e-4), 0.0, 1.0));
  }
  frag = vec4(c, vColor.a * a);
})";

const char* const kQuadVs = R"(#version 300 es
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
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

const char* const kCopyFs = R"(#version 300 es
precision mediump float;
in vec2 vUv;
uniform sampler2D uSrc;
out vec4 frag;
void main() { frag = texture(uSrc, vUv); })";

// Frost creeps in from the edges as _BlendAmount grows; its normal map bends the picture
// behind it, _SeeThroughness lets some of the picture through, _EdgeSharpness hardens the
// border between clear and frosted glass.
const char* const kFrostFs = R"(#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uSrc, uBlend, uBump;
uniform float uAmount, uEdge, uSee, uDistortion;
out vec4 frag;
void main() {
  vec2 frostUv = vec2(vUv.x, 1.0 - vUv.y);
  vec4 frost = texture(uBlend, frostUv);
  vec3 n = texture(uBump, frostUv).rgb * 2.0 - 1.0;
  float threshold = 1.0 - uAmount;
  float mask = clamp((frost.a - threshold) * (1.5 + uEdge * 6.0), 0.0, 1.0);
  if (uAmount <= 0.0) mask = 0.0;
  vec3 scene = texture(uSrc, vUv + n.xy * uDistortion * mask * 0.1).rgb;
  vec3 frosted = mix(frost.rgb, scene, uSee) + frost.rgb * 0.1;
  frag = vec4(mix(scene, frosted, mask), 1.0);
})";

namespace {

GLuint Compile(GLenum kind, const char* src) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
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

unsigned Program(const char* vs, const char* fs) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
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
