# Game libraries: the layering rule (game logic -> platform interfaces) as a fact of the build.
#
# Game logic is every folder of src/ but src/platform/. It reaches the engine, the room service
# and the libraries only through the platform headers, so that the engine can change under it
# and every game file reads the same way. A game folder declares its library with
#
#   sb_game_library(sb_world flare.cpp explosive.cpp USES sb_player)
#   sb_game_library(sb_net_policy INTERFACE)
#
# and then:
# - its files compile with src/ as their one include directory and without the compiler's own
#   search path (-nostdinc). In its place stands a copy of that path holding only what the C++
#   standard library's headers reach, so an engine, service or library header ("engine/...",
#   "service/...", <enet/enet.h>, <SDL2/SDL.h>, <nlohmann/json.hpp>, ...) is not found;
# - before they compile, every #include below src/ is checked to name a standard header or a
#   header below src/, literally (cmake/game_includes.cmake): that also
#   stops the ways past a search path ("../../engine/...", absolute paths, macros) and the C
#   library's own headers that the standard ones bring along;
# - it links sb_platform and the game libraries it USES, nothing else. The programs, tests and
#   benchmarks link the engine and service libraries that implement the platform themselves.
# sb_check_game_layering(), run once after every area is added, refuses a tree in which a src/
# folder defines a target another way or anything links or includes more into a game library.

# The C++20 standard library. <execution> is left out: it may bring in a parallel library's
# headers (TBB) with it.
set(SB_STANDARD_HEADERS
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception expected filesystem format
    forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
    iterator latch limits list locale map memory memory_resource mutex new numbers numeric
    optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
    source_location span sstream stack stdexcept stop_token streambuf string string_view
    syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
    unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
    signal.h stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h
    wctype.h)

set(SB_GAME_INCLUDES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/game_includes.cmake)

# The headers a compile of `probe` reaches, as the compiler lists them (-M): absolute paths for
# those it found, and with `extra` -MG the bare names of those it did not.
function(_sb_list_headers probe out)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(options COMPILE_OPTIONS)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${options} -std=c++${CMAKE_CXX_STANDARD} ${ARGN}
            -M ${probe}
    RESULT_VARIABLE rc OUTPUT_VARIABLE deps ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot list the standard library's headers: ${err}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  separate_arguments(files UNIX_COMMAND "${deps}")
  list(REMOVE_ITEM files ${probe})
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Links `rel`'s first part (a file or a first-level folder) of search directory `index` into
# its copy.
function(_sb_link_standard_header index rel)
  list(GET _sb_search_dirs ${index} dir)
  string(REGEX REPLACE "/.*" "" first "${rel}")
  set(link ${CMAKE_BINARY_DIR}/standard-headers/${index}/${first})
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${dir}/${first} ${link} SYMBOLIC)
  endif()
endfunction()

# Builds <build>/standard-headers/<n>/, one folder for each directory of the compiler's search
# path and in its order, holding links to the files and first-level folders there that the
# standard headers reach under this build's flags; sets SB_STANDARD_INCLUDE_DIRS to them and
# SB_GAME_COMPILE_OPTIONS to the options that put them in the compiler's own path's place.
# /usr/include holds the C library and every installed library side by side: only the first
# get a link.
function(sb_make_standard_include_dirs)
  set(root ${CMAKE_BINARY_DIR}/standard-headers)
  file(REMOVE_RECURSE ${root})
  set(probe ${root}/every_standard_header.cpp)
  set(text "")
  foreach(h ${SB_STANDARD_HEADERS})
    string(APPEND text "#if __has_include(<${h}>)\n#include <${h}>\n#endif\n")
  endforeach()
  file(WRITE ${probe} "${text}")
  list(JOIN SB_STANDARD_HEADERS "\n" names)
  file(WRITE ${root}/names.txt "${names}\n")
  if(EMSCRIPTEN)
    # The browser build compiles game code with emscripten's own search path: its CMake
    # support reports no implicit include directories to copy, and the native build already
    # holds every game file to the rule. The include check still runs here.
    set(SB_STANDARD_INCLUDE_DIRS "" PARENT_SCOPE)
    set(SB_GAME_COMPILE_OPTIONS "" PARENT_SCOPE)
    return()
  endif()

  set(_sb_search_dirs "")
  set(dirs "")
  set(searchFlags -nostdinc)
  foreach(d ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    cmake_path(NORMAL_PATH d)
    string(REGEX REPLACE "/$" "" d "${d}")
    list(LENGTH _sb_search_dirs n)
    list(APPEND _sb_search_dirs "${d}")
    file(MAKE_DIRECTORY ${root}/${n})
    list(APPEND dirs ${root}/${n})
    list(APPEND searchFlags -isystem ${root}/${n})
  endforeach()
  list(LENGTH _sb_search_dirs count)
  math(EXPR last "${count} - 1")

  # A first guess from the real search: each file under the deepest directory that holds it.
  _sb_list_headers(${probe} files)
  foreach(f ${files})
    cmake_path(NORMAL_PATH f)
    set(best -1)
    set(bestLength 0)
    foreach(i RANGE ${last})
      list(GET _sb_search_dirs ${i} d)
      string(LENGTH "${d}/" n)
      string(SUBSTRING "${f}" 0 ${n} head)
      if(head STREQUAL "${d}/" AND n GREATER bestLength)
        set(best ${i})
        set(bestLength ${n})
      endif()
    endforeach()
    if(best GREATER -1)
      string(SUBSTRING "${f}" ${bestLength} -1 rel)
      _sb_link_standard_header(${best} "${rel}")
    endif()
  endforeach()

  # Then the names the copy still misses (a header may name another through a shallower
  # directory, <backward/binders.h>), each linked where the real search finds it first.
  foreach(round RANGE 1 30)
    _sb_list_headers(${probe} files ${searchFlags} -MG)
    list(FILTER files EXCLUDE REGEX "^/")
    if(NOT files)
      set(SB_STANDARD_INCLUDE_DIRS ${dirs} PARENT_SCOPE)
      # -nostdinc also drops the C library's implicit stdc-predef.h: it comes back so that game
      # files see the predefined macros every other file sees.
      set(options -nostdinc)
      foreach(d ${dirs})
        if(EXISTS ${d}/stdc-predef.h)
          list(APPEND options "SHELL:-include stdc-predef.h")
          break()
        endif()
      endforeach()
      set(SB_GAME_COMPILE_OPTIONS ${options} PARENT_SCOPE)
      return()
    endif()
    foreach(name ${files})
      set(found FALSE)
      foreach(i RANGE ${last})
        list(GET _sb_search_dirs ${i} d)
        if(EXISTS ${d}/${name} AND NOT IS_DIRECTORY ${d}/${name})
          set(found TRUE)  # linked already this round, or now
          if(NOT EXISTS ${root}/${i}/${name})
            _sb_link_standard_header(${i} "${name}")
            break()
          endif()
        endif()
      endforeach()
      if(NOT found)
        message(FATAL_ERROR "The standard headers need <${name}>, which the compiler's search "
                            "path (${_sb_search_dirs}) does not hold")
      endif()
    endforeach()
  endforeach()
  message(FATAL_ERROR "The standard headers' search did not settle in ${root}")
endfunction()

# The include check of every file below src/ (platform headers and header-only folders too),
# run before any game library compiles and again whenever a file there changes.
function(sb_add_game_include_check)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(names ${CMAKE_BINARY_DIR}/standard-headers/names.txt)
  set(stamp ${CMAKE_BINARY_DIR}/game_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${stamp} -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
            -DSTANDARD=${names} -P ${SB_GAME_INCLUDES_SCRIPT} -- ${files}
    DEPENDS ${files} ${SB_GAME_INCLUDES_SCRIPT} ${names}
    COMMENT "Checking the includes of game code" VERBATIM)
  add_custom_target(sb_game_includes DEPENDS ${stamp})
endfunction()

# sb_game_library(name [INTERFACE] sources... [USES game libraries...])
function(sb_game_library name)
  cmake_parse_arguments(G "INTERFACE" "" "USES" ${ARGN})
  if(G_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE sb_platform ${G_USES})
  else()
    add_library(${name} STATIC ${G_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PUBLIC sb_platform ${G_USES})
    target_compile_options(${name} PRIVATE ${SB_GAME_COMPILE_OPTIONS})
    target_include_directories(${name} SYSTEM PRIVATE ${SB_STANDARD_INCLUDE_DIRS})
    add_dependencies(${name} sb_game_includes)
  endif()
  set_property(TARGET ${name} PROPERTY SB_GAME_LIBRARY TRUE)
  set_property(GLOBAL APPEND PROPERTY SB_GAME_LIBRARIES ${name})
endfunction()

function(_sb_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    _sb_targets_below(${s} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sb_check_game_layering)
  get_property(games GLOBAL PROPERTY SB_GAME_LIBRARIES)
  set(fix "(game libraries link sb_platform and other game libraries only, see "
          "docs/architecture.md)")
  get_property(areas DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(area ${areas})
    cmake_path(RELATIVE_PATH area BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
    if(NOT rel MATCHES "^src/" OR rel MATCHES "^src/platform(/|$)")
      continue()
    endif()
    _sb_targets_below(${area} targets)
    foreach(t ${targets})
      if(NOT t IN_LIST games)
        message(FATAL_ERROR "${rel} defines ${t} without sb_game_library: game folders declare "
                            "their libraries with sb_game_library (cmake/game_library.cmake)")
      endif()
    endforeach()
  endforeach()

  get_target_property(platformLinks sb_platform INTERFACE_LINK_LIBRARIES)
  get_target_property(platformDirs sb_platform INTERFACE_INCLUDE_DIRECTORIES)
  if(platformLinks OR NOT platformDirs STREQUAL "${PROJECT_SOURCE_DIR}/src")
    message(FATAL_ERROR "sb_platform must be the src/ headers alone; it has the include "
                        "directories '${platformDirs}' and links '${platformLinks}'")
  endif()
  foreach(g ${games})
    get_target_property(type ${g} TYPE)
    set(links "")
    foreach(p INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
      if(p STREQUAL LINK_LIBRARIES AND type STREQUAL INTERFACE_LIBRARY)
        continue()
      endif()
      get_target_property(l ${g} ${p})
      if(l)
        list(APPEND links ${l})
      endif()
    endforeach()
    foreach(l ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(NOT l STREQUAL sb_platform AND NOT l IN_LIST games)
        message(FATAL_ERROR "The game library ${g} links ${l} " ${fix})
      endif()
    endforeach()
    get_target_property(interfaceDirs ${g} INTERFACE_INCLUDE_DIRECTORIES)
    if(interfaceDirs)
      message(FATAL_ERROR "The game library ${g} adds the include directories "
                          "'${interfaceDirs}' to its users; sb_platform gives them src/")
    endif()
    if(type STREQUAL INTERFACE_LIBRARY OR EMSCRIPTEN)  # no copied search path there (above)
      continue()
    endif()
    get_target_property(dirs ${g} INCLUDE_DIRECTORIES)
    get_target_property(options ${g} COMPILE_OPTIONS)
    set(searchOptions ${options})
    list(REMOVE_ITEM searchOptions ${SB_GAME_COMPILE_OPTIONS})
    list(FILTER searchOptions INCLUDE REGEX
         "^(SHELL:)?(-I|-i[a-z]|--?sysroot|-nostdinc|-include|-imacros)")
    if(NOT dirs STREQUAL "${SB_STANDARD_INCLUDE_DIRS}" OR NOT "-nostdinc" IN_LIST options
       OR searchOptions)
      message(FATAL_ERROR "The game library ${g} compiles with the include directories "
                          "'${dirs}' and options '${options}'; game files see the standard "
                          "library and src/ only")
    endif()
  endforeach()
endfunction()
