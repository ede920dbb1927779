// Dear ImGui's OpenGL 3 back end as shipped with the library, built for OpenGL ES 3 on libepoxy.
#include <epoxy/gl.h>

// epoxy already declares every GLES 3 entry point; the back end's own include must not.
#define __gles2_gl3_h_ 1
// epoxy also names desktop-only state that the back end would then query or set on ES.
#undef GL_POLYGON_MODE
#undef GL_CLIP_ORIGIN
#define IMGUI_IMPL_OPENGL_ES3
#include SB_IMGUI_GL3_SOURCE
