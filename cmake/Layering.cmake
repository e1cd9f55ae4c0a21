# The include rules of cmake/CheckLayering.cmake are checked on every build: the target is
# part of ALL, so a broken rule fails the build.
add_custom_target(vantrel_layering ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
    COMMENT "Checking the include rules"
    VERBATIM)
add_dependencies(VantrelDotNet2 vantrel_layering)
