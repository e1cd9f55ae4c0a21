# Checks the include rules of the source tree; run as
#   cmake -DROOT=<tree> -P CheckLayering.cmake
# and fails, listing every offence, when
#  - a quoted include names a header without its folder ("Name.h");
#  - a file under platform/ includes a header from another folder of the library;
#  - a library file includes from a layer above its own (the order below), other than through
#    the upward calls listed in UPWARD.
# Tests, benchmarks, fuzz targets and examples may include any layer.
if(NOT ROOT)
    message(FATAL_ERROR "CheckLayering: pass -DROOT=<source tree>")
endif()

# The layers, lowest first. include/ holds the facade headers: each counts as part of the folder
# that holds its source (include/markup/ClsXml.h belongs where ClsXml.cpp is).
set(LAYERS platform foundation crypto compress markup net mime mail web binding)
set(CLIENTS tests bench fuzz examples)

# The facade calls that reach upwards, by file name and the layer they may reach:
# the crypt facade's zip-and-encrypt pair, the Zip facade's XML listing and open-from-URL, the
# Xml facade's HTTP get and post, and the MIME header building HTTP cookies.
set(UPWARD
    "ClsCrypt2.cpp=compress"
    "ClsZip2.cpp=markup" "ClsZip2.cpp=web" "ZipDn.cpp=markup" "ZipDn.cpp=web"
    "ClsXml.cpp=web"
    "MimeHeader.cpp=web" "MimeHeader.h=web" "MimeField.cpp=web")

function(layer_rank folder out)
    list(FIND LAYERS ${folder} rank)
    set(${out} ${rank} PARENT_SCOPE)
endfunction()

set(offences)
set(all_files)
foreach(top IN LISTS LAYERS CLIENTS ITEMS include)
    if(IS_DIRECTORY ${ROOT}/${top})
        file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp
            ${ROOT}/${top}/*.inc)
        # The fixture trees of the check's own tests break the rules on purpose.
        list(FILTER found EXCLUDE REGEX "^tests/data/")
        list(APPEND all_files ${found})
    endif()
endforeach()

# A facade header sits in the folder of its source's layer.
foreach(file IN LISTS all_files)
    if(file MATCHES "^include/")
        set(layer "")
        if(file MATCHES "^include/([a-z]+)/[^/]+\\.h$")
            set(layer ${CMAKE_MATCH_1})
        endif()
        get_filename_component(stem ${file} NAME_WE)
        set(owner "")
        foreach(other IN LISTS all_files)
            if(other MATCHES "^([a-z]+)/(.*/)?${stem}\\.cpp$")
                list(FIND LAYERS ${CMAKE_MATCH_1} is_layer)
                if(NOT is_layer EQUAL -1)
                    set(owner ${CMAKE_MATCH_1})
                endif()
            endif()
        endforeach()
        if(owner AND NOT layer STREQUAL owner)
            list(APPEND offences "${file}: a facade header of ${owner}/ belongs in include/${owner}/")
        endif()
    endif()
endforeach()

function(folder_of path out)
    if(path MATCHES "^include/([a-z]+)/[^/]+\\.h$")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    elseif(path MATCHES "^([a-z]+)/")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

foreach(file IN LISTS all_files)
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    folder_of(${file} from)
    get_filename_component(name ${file} NAME)
    list(FIND CLIENTS ${from} is_client)
    foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(target ${CMAKE_MATCH_1})
        elseif(line MATCHES "#[ \t]*include[ \t]*<(Vantrel/[^>]+)>")
            set(target binding/${CMAKE_MATCH_1})
        else()
            continue()
        endif()
        if(NOT target MATCHES "/")
            list(APPEND offences "${file}: \"${target}\" names no folder")
            continue()
        endif()
        if(NOT is_client EQUAL -1 OR from STREQUAL "")
            continue()
        endif()
        folder_of(${target} to)
        list(FIND LAYERS "${to}" to_rank)
        if(to_rank EQUAL -1)
            continue()
        endif()
        if(from STREQUAL "platform" AND NOT to STREQUAL "platform")
            list(APPEND offences "${file}: platform/ includes ${target}")
            continue()
        endif()
        layer_rank(${from} from_rank)
        if(to_rank GREATER from_rank)
            list(FIND UPWARD "${name}=${to}" allowed)
            if(allowed EQUAL -1)
                list(APPEND offences "${file}: ${from}/ includes ${target} from a higher layer")
            endif()
        endif()
    endforeach()
endforeach()

if(offences)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "Include rules broken:\n  ${text}")
endif()
list(LENGTH all_files count)
message(STATUS "Include rules hold in ${count} files")
