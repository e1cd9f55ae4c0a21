# Helpers of the install checks.

# A compiler launcher named by VANTREL_CHECK_LAUNCHER (CI names ccache) serves the builds of the
# checks alone: set as CMAKE_CXX_COMPILER_LAUNCHER around the whole test run, it would also change
# the command lines of the test build itself and have it rebuilt.
if(DEFINED ENV{VANTREL_CHECK_LAUNCHER})
    set(ENV{CMAKE_CXX_COMPILER_LAUNCHER} "$ENV{VANTREL_CHECK_LAUNCHER}")
    set(ENV{CMAKE_C_COMPILER_LAUNCHER} "$ENV{VANTREL_CHECK_LAUNCHER}")
endif()

# vantrel_run(<what> <command>...): runs the command, stops the check with its output on
# failure; its output is left in `run_output`. WORKING_DIRECTORY <dir> may come first.
function(vantrel_run what)
    cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "" ${ARGN})
    if(NOT ARG_WORKING_DIRECTORY)
        set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    execute_process(COMMAND ${ARG_UNPARSED_ARGUMENTS}
        WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        list(JOIN ARG_UNPARSED_ARGUMENTS " " command)
        message(FATAL_ERROR "${what} failed (${rc}): ${command}\n${out}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

# vantrel_fail_if(<list variable> <headline>): stops the check listing the offences, if any.
function(vantrel_fail_if list_var headline)
    if(${list_var})
        list(JOIN ${list_var} "\n  " text)
        message(FATAL_ERROR "${headline}:\n  ${text}")
    endif()
endfunction()
