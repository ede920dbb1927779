# Every test ctest would run starts with the launcher that gives it home and config folders of
# its own (cmake/test_homes.cmake); names those that do not.
# cmake -DCTEST=... -DBUILD_DIR=... -DLAUNCHER=... -P every_test_isolated.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${rc})")
endif()
string(JSON count LENGTH "${json}" tests)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} tests listed: the list was not read")
endif()
# One parse for all: each test's entry as a string of its own.
math(EXPR last "${count} - 1")
set(bare "")
foreach(i RANGE ${last})
  string(JSON entry GET "${json}" tests ${i})
  string(JSON name GET "${entry}" name)
  string(JSON first ERROR_VARIABLE missing GET "${entry}" command 0)
  # A test program not built yet stands as "<program>_NOT_BUILT", which fails by itself.
  if(name MATCHES "_NOT_BUILT$")
    continue()
  endif()
  if(missing OR NOT first STREQUAL LAUNCHER)
    list(APPEND bare "${name}")
  endif()
endforeach()
if(bare)
  list(JOIN bare "\n  " bare)
  message(FATAL_ERROR "tests that would run in the user's own home (start the command with "
                      "\${SB_TEST_HOME}, cmake/test_homes.cmake):\n  ${bare}")
endif()
message(STATUS "all ${count} tests run in homes of their own")
