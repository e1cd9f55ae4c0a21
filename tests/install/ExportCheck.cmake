# Lists the dynamic symbols of an installed shared VantrelDotNet2 and fails on any symbol of the
# native namespace (vantrel::), or when a public class of binding/Vantrel/ exports nothing (it
# lacks VANTREL_API).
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

set(offences)
set(exported 0)
foreach(line IN LISTS lines)
    if(line MATCHES "vantrel::")
        string(REPLACE "<semicolon>" ";" line "${line}")
        list(APPEND offences "${line}")
    elseif(line MATCHES " Vantrel::")
        math(EXPR exported "${exported} + 1")
    endif()
endforeach()
vantrel_fail_if(offences "The shared library exports native symbols")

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
message(STATUS "${exported} exported symbols of Vantrel::, none of vantrel::")
