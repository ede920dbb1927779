# Compiles small probe files with the exact commands the build uses (compile_commands.json) for
# every game library, and for one engine library as the control, and checks the outcome of each.
# Run by CTest as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DGAME_TARGETS=a,b
#   -DCONTROL_TARGET=sb_core -DINCLUDE_CHECK=.../game_includes.cmake -P game_includes_test.cmake
cmake_minimum_required(VERSION 3.25)

# Headers a game file must not reach, each one the engine reaches.
set(refused
    "\"engine/harness/harness.h\"" "\"engine/window/window.h\""
    "\"service/client/network_client.h\"" "\"service/transport/enet.h\""
    "<enet/enet.h>" "<SDL2/SDL.h>" "<AL/al.h>" "<nlohmann/json.hpp>"
    "<bullet/LinearMath/btScalar.h>" "<imgui/imgui.h>" "<epoxy/gl.h>"
    "<recastnavigation/Recast.h>")

string(REPLACE "," ";" GAME_TARGETS "${GAME_TARGETS}")
list(GET GAME_TARGETS 0 GAME_TARGETS_0)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(STRINGS ${BUILD_DIR}/compile_commands.json commandLines REGEX "^ *\"command\": ")
set(failures "")

# The build's compile command of a target's first source, with `probe` compiled in its place.
function(probe_command target probe out)
  foreach(line ${commandLines})
    if(line MATCHES "CMakeFiles/${target}\\.dir/")
      string(REGEX REPLACE ",$" "" line "${line}")
      string(JSON command GET "{${line}}" command)
      separate_arguments(args UNIX_COMMAND "${command}")
      set(result "")
      set(skip "")
      foreach(a ${args})
        if(skip STREQUAL "drop")
          set(skip "")
        elseif(skip STREQUAL "source")
          list(APPEND result ${probe})
          set(skip "")
        elseif(skip STREQUAL "output")
          list(APPEND result ${WORK}/probe.o)
          set(skip "")
        elseif(a MATCHES "^-M[TFQ]$")
          set(skip "drop")
        elseif(a STREQUAL "-c")
          list(APPEND result -c)
          set(skip "source")
        elseif(a STREQUAL "-o")
          list(APPEND result -o)
          set(skip "output")
        elseif(NOT a MATCHES "^-M(M?D)$")
          list(APPEND result ${a})
        endif()
      endforeach()
      set(${out} ${result} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${BUILD_DIR}/compile_commands.json has no command for ${target}")
endfunction()

function(compile target probe out_rc out_err)
  probe_command(${target} ${probe} command)
  execute_process(COMMAND ${command} ${ARGN} WORKING_DIRECTORY ${BUILD_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${output}${err}" PARENT_SCOPE)
endfunction()

set(i 0)
foreach(header ${refused})
  math(EXPR i "${i} + 1")
  set(probe ${WORK}/refused_${i}.cpp)
  file(WRITE ${probe} "#include ${header}\n")
  string(REGEX REPLACE "^.(.*).$" "\\1" name "${header}")
  # The header is there for the engine: its absence cannot be why a game file fails.
  file(WRITE ${WORK}/control_${i}.cpp "#if !__has_include(${header})\n#error not found\n#endif\n")
  compile(${CONTROL_TARGET} ${WORK}/control_${i}.cpp rc err -E)
  if(NOT rc EQUAL 0)
    string(APPEND failures "\n${CONTROL_TARGET} does not reach ${header}:\n${err}")
  endif()
  foreach(game ${GAME_TARGETS})
    compile(${game} ${probe} rc err)
    string(FIND "${err}" "${name}: No such file or directory" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "\n${game} compiled #include ${header}, or failed otherwise:\n${err}")
    endif()
  endforeach()
endforeach()

# Every platform header and a spread of the standard library are found for every game library
# and compile for the first (the headers take seconds to compile, finding them milliseconds).
file(GLOB platformHeaders RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/platform/*.h)
set(text "")
foreach(h ${platformHeaders})
  string(APPEND text "#include \"${h}\"\n")
endforeach()
foreach(h atomic charconv chrono cmath cstdio cstdlib cstring filesystem fstream iostream
          mutex thread cassert stdint.h)
  string(APPEND text "#include <${h}>\n")
endforeach()
string(APPEND text "int ProbeMain() { return sb::Vec3{1, 2, 3}.x > 0 ? 0 : 1; }\n")
file(WRITE ${WORK}/platform_only.cpp "${text}")
foreach(game ${GAME_TARGETS})
  if(game STREQUAL GAME_TARGETS_0)
    compile(${game} ${WORK}/platform_only.cpp rc err -fsyntax-only)
  else()
    compile(${game} ${WORK}/platform_only.cpp rc err -E)
  endif()
  if(NOT rc EQUAL 0)
    string(APPEND failures "\n${game} does not compile platform and standard headers:\n${err}")
  endif()
endforeach()

# The include check, which runs before a game library compiles, refuses what the search path
# cannot stop and every refused header above; a file of platform and standard headers passes.
function(check_includes file out_rc out_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTAMP=${file}.stamp -DSOURCE_ROOT=${SOURCE_DIR}/src
                          -DSTANDARD=${BUILD_DIR}/standard-headers/names.txt -P ${INCLUDE_CHECK}
                          -- ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${output}${err}" PARENT_SCOPE)
endfunction()
set(escapes "#include \"../../engine/core/world.cpp\"" "#include \"/usr/include/enet/enet.h\""
            "#define HEADER <enet/enet.h>\n#include HEADER" "  #  include <../enet/enet.h>"
            "#include <unistd.h>" "#include \"platform\"")
set(i 0)
foreach(e ${escapes})
  math(EXPR i "${i} + 1")
  file(WRITE ${WORK}/escape_${i}.h "${e}\n")
endforeach()
file(GLOB probes ${WORK}/escape_*.h ${WORK}/refused_*.cpp)
foreach(probe ${probes})
  check_includes(${probe} rc err)
  string(FIND "${err}" "${probe}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    file(READ ${probe} text)
    string(APPEND failures "\nThe include check let through:\n${text}\n${err}")
  endif()
endforeach()
check_includes(${WORK}/platform_only.cpp rc err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/platform_only.cpp.stamp)
  string(APPEND failures "\nThe include check refused a file of platform headers:\n${err}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH refused n)
message("game libraries ${GAME_TARGETS}: ${n} engine, service and library headers do not "
        "compile; platform and standard headers do; the include check refuses those ${n} and "
        "${i} ways round the search path")
