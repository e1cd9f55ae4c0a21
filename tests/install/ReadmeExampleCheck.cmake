# The example README.md shows (its first ```cpp block) is examples/greeting.cpp, which the demo
# and the install checks build and run.
#   cmake -DSOURCE=<tree> -P ReadmeExampleCheck.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${SOURCE}/README.md readme)
file(READ ${SOURCE}/examples/greeting.cpp example)
string(FIND "${readme}" "\n```cpp\n" start)
if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no ```cpp block")
endif()
math(EXPR start "${start} + 8")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL example)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-example.cpp "${block}")
    message(FATAL_ERROR "README.md's example differs from examples/greeting.cpp; compare "
        "${CMAKE_CURRENT_BINARY_DIR}/readme-example.cpp with it")
endif()
message(STATUS "README.md shows examples/greeting.cpp")
