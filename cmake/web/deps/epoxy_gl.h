// The renderer's GL header in the browser build: emscripten's OpenGL ES 3 (WebGL 2) headers.
#pragma once
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
