# The browser build (emscripten): included by the top-level CMakeLists when the toolchain is
# emscripten's. scripts/build web first builds the libraries into SB_WEB_PREFIX
# (cmake/web/deps), where pkg-config and find_package find them under the names the native
# build uses.
set(SB_WEB_PREFIX "" CACHE PATH "prefix holding the browser build's libraries")
if(NOT EXISTS "${SB_WEB_PREFIX}/lib/pkgconfig")
  message(FATAL_ERROR "No browser libraries in '${SB_WEB_PREFIX}': build with scripts/build web")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${SB_WEB_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH "${SB_WEB_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${SB_WEB_PREFIX}")

# emscripten's libc++ 13 lacks <coroutine> and floating-point <charconv>: engine/web/compat
# stands in front of it (game code included: its standard-header copy comes after).
add_compile_options(-isystem ${PROJECT_SOURCE_DIR}/engine/web/compat
                    -Wno-deprecated-experimental-coroutine -fexceptions)
# Clang warns of what GCC, the native build's compiler, does not look for; the native build's
# warnings are the house's rule, so these stay quiet here rather than fail the browser build.
add_compile_options(-Wno-unused-private-field)
add_link_options(-fexceptions)

# What stays on the desktop: the room server and the intro clip's maker run natively (the
# site takes the clip from the native build), and so do the tests and benchmarks.
set(SB_WEB_SKIPPED_AREAS apps/snowbound-server apps/snowbound-intro)
