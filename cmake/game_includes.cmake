# Checks every #include of game files: it names, literally, a C++ standard library header or a
# header by its path below src/ ("platform/core.h", "net/lobby.h"). This refuses what the
# search path alone cannot stop (a header named through "..", by an absolute path, by a macro,
# or one of the C library's own headers that the standard headers bring along, <unistd.h>) and
# says why before the compiler's "No such file or directory". Touches STAMP when all pass.
# Run as: cmake -DSTAMP=file -DSOURCE_ROOT=src -DSTANDARD=names.txt -P game_includes.cmake -- FILE...
cmake_minimum_required(VERSION 3.25)
set(files "")
set(seenDashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seenDashes)
    list(APPEND files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seenDashes TRUE)
  endif()
endforeach()
if(NOT STAMP OR NOT SOURCE_ROOT OR NOT STANDARD)
  message(FATAL_ERROR "usage: cmake -DSTAMP=file -DSOURCE_ROOT=src -DSTANDARD=names.txt "
                      "-P game_includes.cmake -- FILE...")
endif()
file(STRINGS "${STANDARD}" standardHeaders)

set(refused "")
foreach(f ${files})
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    set(name "")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(NOT name)
      set(why "names its header literally, with #include")
    elseif(name MATCHES "^/" OR "/${name}/" MATCHES "/\\.\\./")
      set(why "names src/ headers by their path below src/, never through .. or /")
    elseif(name IN_LIST standardHeaders
           OR (EXISTS "${SOURCE_ROOT}/${name}" AND NOT IS_DIRECTORY "${SOURCE_ROOT}/${name}"))
      continue()
    else()
      set(why "includes the C++ standard library and headers below src/ only")
    endif()
    string(APPEND refused "\n${f}: ${line}\n  (a game file ${why})")
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "Game code sees only the standard library and src/ headers; the engine, "
                      "the room service and the libraries are reached through src/platform/:"
                      "${refused}")
endif()
file(TOUCH "${STAMP}")
