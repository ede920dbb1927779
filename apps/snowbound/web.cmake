# The game as a static site (browser build): index.html, index.js, index.wasm and index.data
# in build-web/apps/snowbound/site. The page's shell (cmake/web/shell.html) turns the address's
# query into the command line ("?name=Bo&create=Room" is --name Bo --create Room), shows the
# touch controls unless asked not to, fetches the site's deployment.json and keeps the
# preferences in the browser's storage.
set(SB_INTRO_CLIP "" CACHE FILEPATH "the intro clip made by the native build")
set(site ${CMAKE_CURRENT_BINARY_DIR}/site)
set_target_properties(snowbound PROPERTIES OUTPUT_NAME index SUFFIX ".html"
                      RUNTIME_OUTPUT_DIRECTORY ${site})
set(shell ${PROJECT_SOURCE_DIR}/cmake/web/shell.html)
set(font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(files "SHELL:--preload-file ${font}@${font}")
if(SB_INTRO_CLIP)
  list(APPEND files "SHELL:--preload-file ${SB_INTRO_CLIP}@/media/intro.webm")
endif()
target_link_libraries(snowbound PRIVATE sb_web_support)
target_link_options(snowbound PRIVATE
  -sENVIRONMENT=web
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=134217728
  # The frame loop sleeps between frames so that the page runs (web_window.cpp).
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sTOTAL_STACK=4194304
  -sEXIT_RUNTIME=0
  -sMINIFY_HTML=0
  -sEXPORTED_RUNTIME_METHODS=[FS,callMain]
  -lidbfs.js
  --shell-file ${shell}
  ${files})
set_property(TARGET snowbound APPEND PROPERTY LINK_DEPENDS ${shell})
