# Helpers that put every subsystem folder's objects into the one library VantrelDotNet2.

set(VANTREL_WARNINGS -Wall -Wextra -Werror)
# The cipher tables are computed at compile time; clang's default evaluation budget is too small.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND VANTREL_WARNINGS -fconstexpr-steps=50000000)
endif()
set(VANTREL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vantrel)

add_library(VantrelDotNet2)
add_library(Vantrel::VantrelDotNet2 ALIAS VantrelDotNet2)
set_target_properties(VantrelDotNet2 PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME VantrelDotNet2)
# One include root for the library's own sources, plus binding/ for the <Vantrel/Name.h> headers.
target_include_directories(VantrelDotNet2 PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/binding>
    $<INSTALL_INTERFACE:${VANTREL_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${VANTREL_INSTALL_INCLUDEDIR}/binding>)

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
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/binding>)
    get_property(previous GLOBAL PROPERTY VANTREL_SUBSYSTEMS)
    foreach(lower IN LISTS previous)
        target_link_libraries(${target} PUBLIC ${lower})
    endforeach()
    if(ARG_LIBS)
        target_link_libraries(${target} PUBLIC ${ARG_LIBS})
        target_link_libraries(VantrelDotNet2 PUBLIC ${ARG_LIBS})
    endif()
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
        target_link_libraries(VantrelDotNet2 PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
    target_sources(VantrelDotNet2 PRIVATE $<TARGET_OBJECTS:${target}>)
    foreach(header IN LISTS headers)
        file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
        get_filename_component(folder ${relative} DIRECTORY)
        install(FILES ${header} DESTINATION ${VANTREL_INSTALL_INCLUDEDIR}/${folder})
    endforeach()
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

# Install rules, the CMake package config and the pkg-config file.
function(vantrel_finish_library)
    include(CMakePackageConfigHelpers)
    install(TARGETS VantrelDotNet2 EXPORT VantrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(EXPORT VantrelTargets NAMESPACE Vantrel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantrelConfig.cmake.in
        ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/VantrelConfig.cmake
        ${PROJECT_BINARY_DIR}/VantrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrel)
    get_property(subsystems GLOBAL PROPERTY VANTREL_SUBSYSTEMS)
    # One include root: sources include each other by their path from it.
    set(VANTREL_PC_CFLAGS " -I\${includedir}/vantrel -I\${includedir}/vantrel/binding")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/vantrel.pc.in
        ${PROJECT_BINARY_DIR}/vantrel.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/vantrel.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
