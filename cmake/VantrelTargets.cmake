# Helpers that put every subsystem folder's objects into the one library VantrelDotNet2.

set(VANTREL_WARNINGS -Wall -Wextra -Werror)
# The cipher tables are computed at compile time; clang's default evaluation budget is too small.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND VANTREL_WARNINGS -fconstexpr-steps=50000000)
endif()
add_library(VantrelDotNet2)
add_library(Vantrel::VantrelDotNet2 ALIAS VantrelDotNet2)
set_target_properties(VantrelDotNet2 PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME VantrelDotNet2
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Users see one include root holding Vantrel/ and nothing else: binding/ here, include/ once
# installed. The library's own sources include each other from the project root, which only
# the object libraries (and the tests) have.
target_include_directories(VantrelDotNet2 PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/binding>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The public headers need C++20 (char8_t, operator<=>).
target_compile_features(VantrelDotNet2 PUBLIC cxx_std_20)
# A shared library exports the public classes alone: hidden visibility keeps the native classes
# in, and the version script also keeps in the standard library's template instantiations, which
# have default visibility.
if(BUILD_SHARED_LIBS)
    target_link_options(VantrelDotNet2 PRIVATE
        "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
    set_property(TARGET VantrelDotNet2 APPEND PROPERTY LINK_DEPENDS
        ${PROJECT_SOURCE_DIR}/cmake/exports.map)
endif()

# vantrel_subsystem(<name> [LIBS <link items>...] [PRIVATE_LIBS <link items>...])
# Builds every source of the folder and its concern subfolders into the object library
# vantrel_<name>. Sources include each other by their path from the project root
# ("foundation/text/StringBuffer.h"); the public headers as <Vantrel/Name.h>.
function(vantrel_subsystem name)
    cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
    if(NOT sources)
        return()
    endif()
    set(target vantrel_${name})
    add_library(${target} OBJECT ${sources} ${headers})
    target_compile_options(${target} PRIVATE ${VANTREL_WARNINGS})
    # Only the classes marked VANTREL_API (<Vantrel/Export.h>) leave a shared library.
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/binding>)
    get_property(previous GLOBAL PROPERTY VANTREL_SUBSYSTEMS)
    foreach(lower IN LISTS previous)
        target_link_libraries(${target} PUBLIC ${lower})
    endforeach()
    if(ARG_LIBS)
        target_link_libraries(${target} PUBLIC ${ARG_LIBS})
        # The public headers need none of them: a shared library hides them, a static one
        # passes them on for linking only.
        target_link_libraries(VantrelDotNet2 PRIVATE ${ARG_LIBS})
    endif()
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
        target_link_libraries(VantrelDotNet2 PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
    target_sources(VantrelDotNet2 PRIVATE $<TARGET_OBJECTS:${target}>)
    set_property(GLOBAL APPEND PROPERTY VANTREL_SUBSYSTEMS ${target})
endfunction()

# vantrel_optional_peer(<prefix> <pkg-config module> <definition> <target>...)
# When pkg-config finds the module, links each listed target that exists to it and defines
# <definition>=1 there; without the module it does nothing.
function(vantrel_optional_peer prefix module definition)
    pkg_check_modules(${prefix} IMPORTED_TARGET ${module})
    if(NOT ${prefix}_FOUND)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        if(TARGET ${target})
            target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
            target_compile_definitions(${target} PRIVATE ${definition}=1)
        endif()
    endforeach()
endfunction()

# Install rules: the public headers (include/Vantrel/), the library, the CMake package and the
# pkg-config file, and the licence. Nothing else of the source tree is installed.
function(vantrel_finish_library)
    include(CMakePackageConfigHelpers)
    # The libraries of the platform layer. A static VantrelDotNet2 passes them on to the
    # application's link; a shared one keeps them to itself. uuid and resolv are named plainly
    # once installed, so a user's build needs no pkg-config for them.
    target_link_libraries(VantrelDotNet2 PRIVATE BZip2::BZip2 OpenSSL::SSL OpenSSL::Crypto
        $<BUILD_INTERFACE:PkgConfig::UUID> $<INSTALL_INTERFACE:uuid> resolv Threads::Threads)

    file(GLOB public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/binding/Vantrel/*.h)
    install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Vantrel)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
    install(TARGETS VantrelDotNet2 EXPORT VantrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(EXPORT VantrelTargets NAMESPACE Vantrel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
    set(VANTREL_STATIC ON)
    if(BUILD_SHARED_LIBS)
        set(VANTREL_STATIC OFF)
    endif()
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantrelConfig.cmake.in
        ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
        ${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)

    # The .pc file finds the prefix from its own folder, so an installed tree can move. A static
    # library needs its dependencies on every link; a shared one only for static linking.
    set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    foreach(dir IN ITEMS prefix libdir includedir)
        set(absolute /vantrel-prefix)
        if(dir STREQUAL "libdir")
            string(APPEND absolute /${CMAKE_INSTALL_LIBDIR})
        elseif(dir STREQUAL "includedir")
            string(APPEND absolute /${CMAKE_INSTALL_INCLUDEDIR})
        endif()
        file(RELATIVE_PATH relative /vantrel-prefix/${pcdir} ${absolute})
        string(REGEX REPLACE "/$" "" relative "${relative}")
        set(VANTREL_PC_${dir} "\${pcfiledir}")
        if(relative)
            string(APPEND VANTREL_PC_${dir} /${relative})
        endif()
    endforeach()
    # uuid by name rather than its module, whose Cflags would put its header folder on the
    # user's include path.
    set(dependency_modules "openssl")
    set(dependency_flags "-lbz2 -luuid -lresolv -pthread")
    if(VANTREL_STATIC)
        set(VANTREL_PC_REQUIRES "Requires: ${dependency_modules}")
        set(VANTREL_PC_LIBS "-L\${libdir} -lVantrelDotNet2 ${dependency_flags}")
        set(VANTREL_PC_LIBS_PRIVATE "")
    else()
        set(VANTREL_PC_REQUIRES "Requires.private: ${dependency_modules}")
        set(VANTREL_PC_LIBS "-L\${libdir} -lVantrelDotNet2")
        set(VANTREL_PC_LIBS_PRIVATE "Libs.private: ${dependency_flags}")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vantrel.pc.in
        ${PROJECT_BINARY_DIR}/vantrel.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/vantrel.pc DESTINATION ${pcdir})
endfunction()
