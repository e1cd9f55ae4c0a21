# Builds VantrelDotNet2 (static or shared) from the source tree, installs it into a temporary
# prefix, moves the prefix to another folder and checks the moved tree as a user would use it:
# only include/Vantrel/ holds headers, each public header compiles alone, and the README's
# example (examples/greeting.cpp) builds and runs with find_package(Vantrel) and with the
# flags of pkg-config alone.
# The library is built as the README's recipe builds it (Release, installed with --strip). Both
# kinds share one build folder, BUILD: every object is position-independent in either kind, so
# switching BUILD_SHARED_LIBS only links the library again.
#   cmake -DKIND=static|shared -DSOURCE=<tree> -DWORK=<scratch dir> -DBUILD=<build dir>
#         -DCXX=<compiler> -DNINJA=<ninja> -P InstallCheck.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

if(KIND STREQUAL "shared")
    set(shared ON)
elseif(KIND STREQUAL "static")
    set(shared OFF)
else()
    message(FATAL_ERROR "InstallCheck: KIND must be static or shared")
endif()
set(build ${BUILD})
set(prefix ${WORK}/prefix)
set(moved ${WORK}/moved/prefix)
file(REMOVE_RECURSE ${prefix} ${WORK}/moved ${WORK}/consumer ${WORK}/pkg-config ${WORK}/headers)

# The library alone, in the release configuration: no tests, benchmarks, examples or fuzz
# targets. The build folder is kept between runs, so a second run only rebuilds what changed.
vantrel_run("Configuring the ${KIND} library"
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=
    -DBUILD_SHARED_LIBS=${shared} -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
    -DVANTREL_BUILD_EXAMPLES=OFF -DVANTREL_BUILD_FUZZ=OFF -DCMAKE_INSTALL_PREFIX=${prefix})
vantrel_run("Building the ${KIND} library" ${CMAKE_COMMAND} --build ${build})
vantrel_run("Installing the ${KIND} library" ${CMAKE_COMMAND} --install ${build} --strip)
file(MAKE_DIRECTORY ${WORK}/moved)
file(RENAME ${prefix} ${moved})

# Exactly the public headers, the library, its CMake package, its .pc file and the licence.
file(GLOB_RECURSE installed RELATIVE ${moved} LIST_DIRECTORIES false ${moved}/*)
set(offences)
set(headers)
set(libdir)
foreach(file IN LISTS installed)
    if(file MATCHES "^include/Vantrel/([^/]+\\.h)$")
        list(APPEND headers ${CMAKE_MATCH_1})
    elseif(file MATCHES "^(.+)/libVantrelDotNet2\\.(a|so(\\.[0-9.]+)?)$")
        set(libdir ${CMAKE_MATCH_1})
    elseif(NOT file MATCHES "^.+/cmake/Vantrel/Vantrel[A-Za-z-]*\\.cmake$" AND
           NOT file MATCHES "^.+/pkgconfig/vantrel\\.pc$" AND
           NOT file STREQUAL "share/doc/vantrel/LICENSE")
        list(APPEND offences "${file}")
    endif()
endforeach()
vantrel_fail_if(offences "The installed tree holds files that users do not include or link")
file(GLOB public RELATIVE ${SOURCE}/binding/Vantrel ${SOURCE}/binding/Vantrel/*.h)
list(SORT headers)
list(SORT public)
if(NOT headers STREQUAL public)
    message(FATAL_ERROR "Installed headers [${headers}] are not binding/Vantrel/ [${public}]")
endif()
if(NOT libdir)
    message(FATAL_ERROR "No libVantrelDotNet2 installed under ${moved}")
endif()

# Every public header compiles in a translation unit that includes nothing else.
if(NOT shared)
    foreach(header IN LISTS headers)
        set(unit ${WORK}/headers/${header}.cpp)
        file(WRITE ${unit} "#include <Vantrel/${header}>\n")
        vantrel_run("Compiling <Vantrel/${header}> alone"
            ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
            -I${moved}/include ${unit})
        # An older standard stops at the headers' own message before anything else fails.
        execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${moved}/include ${unit}
            RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
        string(REGEX MATCH "error: [^\n]*" first_error "${out}")
        if(rc EQUAL 0 OR NOT first_error MATCHES "The Vantrel headers need C\\+\\+20")
            message(FATAL_ERROR "<Vantrel/${header}> with -std=c++17: the first error is not the "
                "C++20 message:\n${out}")
        endif()
    endforeach()
endif()

# Both package forms ask for C++20.
file(GLOB targets_file ${moved}/${libdir}/cmake/Vantrel/VantrelTargets.cmake)
file(STRINGS ${targets_file} features REGEX "INTERFACE_COMPILE_FEATURES")
if(NOT features MATCHES "cxx_std_20")
    message(FATAL_ERROR "The exported target does not ask for C++20: ${features}")
endif()

# One include root for users: the exported target's and pkg-config's.
file(GLOB targets_file ${moved}/${libdir}/cmake/Vantrel/VantrelTargets.cmake)
file(STRINGS ${targets_file} include_dirs REGEX "INTERFACE_INCLUDE_DIRECTORIES")
if(NOT include_dirs MATCHES "^ *INTERFACE_INCLUDE_DIRECTORIES \"\\\${_IMPORT_PREFIX}/include\"$")
    message(FATAL_ERROR "The exported target's include directories are not the prefix's "
        "include/ alone: ${include_dirs}")
endif()

set(example ${SOURCE}/examples/greeting.cpp)
set(greeting "Grüße aus Zürich")

# A user's CMake project.
vantrel_run("Configuring a project with find_package(Vantrel)"
    ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK}/consumer -G Ninja
    -DCMAKE_MAKE_PROGRAM=${NINJA} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${moved}
    -DVANTREL_EXAMPLE=${example})
vantrel_run("Building the example with find_package(Vantrel)"
    ${CMAKE_COMMAND} --build ${WORK}/consumer)
vantrel_run("Running the example built with find_package(Vantrel)"
    ${WORK}/consumer/app WORKING_DIRECTORY ${WORK}/consumer)
if(NOT run_output MATCHES "${greeting}")
    message(FATAL_ERROR "The example built with find_package printed:\n${run_output}")
endif()

# pkg-config alone: its flags and the language standard.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${moved}/${libdir}/pkgconfig)
vantrel_run("pkg-config --cflags --libs vantrel" ${PKG_CONFIG} --cflags --libs vantrel)
string(STRIP "${run_output}" flags)
message(STATUS "pkg-config --cflags --libs vantrel: ${flags}")
if(NOT " ${flags} " MATCHES " -std=c\\+\\+20 ")
    message(FATAL_ERROR "pkg-config's flags do not ask for C++20: ${flags}")
endif()
string(FIND "${flags}" "-I${moved}/" at)
if(NOT at EQUAL 0)
    message(FATAL_ERROR "pkg-config does not point into the moved prefix ${moved}: ${flags}")
endif()
separate_arguments(words UNIX_COMMAND "${flags}")
file(REAL_PATH "${moved}/include" include_root)
foreach(word IN LISTS words)
    if(word MATCHES "^-I(.*)$")
        file(REAL_PATH "${CMAKE_MATCH_1}" dir)
        if(NOT dir STREQUAL include_root)
            message(FATAL_ERROR "pkg-config puts ${dir} on the include path")
        endif()
    endif()
endforeach()
# A static library brings its dependencies to every link; a shared one keeps them.
foreach(dependency IN ITEMS -lbz2 -lssl -lcrypto -luuid -lresolv)
    string(FIND " ${flags} " " ${dependency} " at)
    if(shared AND NOT at EQUAL -1)
        message(FATAL_ERROR "The shared library's pkg-config flags name ${dependency}")
    elseif(NOT shared AND at EQUAL -1)
        message(FATAL_ERROR "The static library's pkg-config flags lack ${dependency}")
    endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK}/pkg-config)
vantrel_run("Building the example with pkg-config"
    ${CXX} -std=c++20 ${example} ${flags} -o ${WORK}/pkg-config/app)
vantrel_run("Running the example built with pkg-config"
    ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${moved}/${libdir} ${WORK}/pkg-config/app
    WORKING_DIRECTORY ${WORK}/pkg-config)
if(NOT run_output MATCHES "${greeting}")
    message(FATAL_ERROR "The example built with pkg-config printed:\n${run_output}")
endif()
message(STATUS "The ${KIND} library installs, moves and builds the README example both ways")
