# Lists the dynamic symbols of an installed shared VantrelDotNet2 and fails on any symbol outside
# the public classes (namespace Vantrel), when a public class of binding/Vantrel/ exports nothing
# (it lacks VANTREL_API), or when the library is not stripped.
#   cmake -DPREFIX=<installed prefix> -DSOURCE=<tree> -P ExportCheck.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

file(GLOB_RECURSE library ${PREFIX}/*/libVantrelDotNet2.so)
if(NOT library)
    message(FATAL_ERROR "No shared libVantrelDotNet2.so under ${PREFIX}")
endif()
find_program(NM nm REQUIRED)
find_program(CXXFILT c++filt REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${library} COMMAND ${CXXFILT}
    RESULTS_VARIABLE results OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "nm -D --defined-only ${library} | c++filt failed (${results}):\n${errors}")
endif()
string(REPLACE ";" "<semicolon>" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")

# Every defined dynamic symbol belongs to a public class: "<address> <type> Vantrel::...", or
# its type information, virtual table or thunk.
set(offences)
set(exported 0)
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
    if(symbol MATCHES "^((typeinfo( name)?|vtable|(non-)?virtual thunk) (for|to) )?Vantrel::")
        math(EXPR exported "${exported} + 1")
    else()
        string(REPLACE "<semicolon>" ";" line "${line}")
        list(APPEND offences "${line}")
    endif()
endforeach()
vantrel_fail_if(offences "The shared library exports symbols outside the public classes")

# Each public class exports its members.
file(GLOB headers ${SOURCE}/binding/Vantrel/*.h)
set(missing)
foreach(header IN LISTS headers)
    # A class defined at namespace level: "class VANTREL_API Xml {" (forward declarations of
    # native classes end in ';').
    file(STRINGS ${header} declarations REGEX "^class ([A-Z_]+ )?[A-Za-z0-9_]+ *[{:]")
    foreach(declaration IN LISTS declarations)
        string(REGEX REPLACE "^class ([A-Z_]+ )?([A-Za-z0-9_]+).*" "\\2" class "${declaration}")
        string(FIND "${symbols}" " Vantrel::${class}::" at)
        if(at EQUAL -1)
            list(APPEND missing "Vantrel::${class}")
        endif()
    endforeach()
endforeach()
vantrel_fail_if(missing "Public classes that the shared library does not export")
# The install recipe strips the library (cmake --install --strip).
execute_process(COMMAND ${NM} ${library} RESULT_VARIABLE rc OUTPUT_VARIABLE ignored ERROR_VARIABLE nm_error)
if(NOT nm_error MATCHES "no symbols")
    message(FATAL_ERROR "${library} is not stripped: nm lists its symbol table")
endif()
message(STATUS "${exported} exported symbols, all of Vantrel::; the library is stripped")
