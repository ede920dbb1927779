# Every test runs in home and config folders of its own, made fresh for it and removed
# afterwards (cmake/test-home), never the user's ~/.config/snowbound:
#
# - a test whose command is a program of this build (add_test naming a target, and every test
#   gtest_discover_tests finds) gets the launcher by itself: it is every executable's
#   CROSSCOMPILING_EMULATOR, which CMake puts in front of a target's test commands (and of
#   the build steps that run a program of the build, which then run in a fresh home too);
# - a test whose command is anything else (a script, `env`, cmake -P) starts with
#   ${SB_TEST_HOME}: add_test(NAME x COMMAND ${SB_TEST_HOME} my-script.sh ...).
#
# Included by the top-level CMakeLists before any target exists. The test
# `first_run.every_test_is_isolated` reads what ctest will run and names any test that has
# neither.
set(SB_TEST_HOME ${PROJECT_SOURCE_DIR}/cmake/test-home ${CMAKE_BINARY_DIR})
set(CMAKE_CROSSCOMPILING_EMULATOR ${SB_TEST_HOME})
