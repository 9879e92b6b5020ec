# Unity builds for the test command's one-off trees: sources compiled in batches, since
# each file spends most of its time in the same standard, GoogleTest and framework headers
# (and, unoptimised under the sanitizers, in compiling the same inline functions again).
#
# Batches of KALYX_UNITY_BATCH sources in file order (or BATCH given); a file kept alone
# leaves a gap in its batch instead of moving every later file, so the other batches (and
# their ccache keys) stay as they were. Files whose local names clash with a neighbour's
# stay alone: list them, relative to `base`, in `alone`.
#
# X11's headers define macros (None, Bool, KeyPress) that break framework headers parsed
# after them. So in a batch the sources that include X11 headers, directly or through
# headers of the project, come last, and before the first source the batch includes those
# of the headers in KALYX_UNITY_BEFORE_X11 that its sources include anyway.
#
# The batch files are written here rather than by CMake's UNITY_BUILD, whose files include
# each source by absolute path: these include it by a path relative to the batch file, so
# the same batch compiles to the same ccache entry in a clone at any other path.
set(KALYX_UNITY_BATCH 8 CACHE STRING "Sources per unity translation unit")
# Relative to src/: the framework headers whose own declarations X11's macros break.
set(KALYX_UNITY_BEFORE_X11
    core/object/KaEvent.h
    core/platform/KaOwnFolder.h
    core/runtime/KaRuntimeActiveScope.h
    core/runtime/KaRuntimeProfilerSession.h
    core/runtime/KaRuntimeTimingKind.h
    core/runtime/KaRuntimeTimingRecord.h
    core/types/KaAny.h
    core/types/KaJsonValue.h
    gui/controls/KaFrame.h
    gui/widgets/EventType.h
    gui/widgets/KaShortcut.h
)

# The project headers `path` includes, directly or through others (into `out`), and whether
# any of them includes an X11 header (into `out_x11`). Remembered per file for the configure.
function(kalyx_unity_includes path out out_x11)
    get_property(known GLOBAL PROPERTY "kalyx_unity_scanned:${path}" SET)
    if(NOT known)
        # Marked first, so that headers including each other end the walk.
        set_property(GLOBAL PROPERTY "kalyx_unity_scanned:${path}" "")
        set_property(GLOBAL PROPERTY "kalyx_unity_x11:${path}" FALSE)
        set(found "")
        set(x11 FALSE)
        get_filename_component(here "${path}" DIRECTORY)
        file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            if(line MATCHES "<X11/")
                set(x11 TRUE)
            elseif(line MATCHES "\"([^\"]+)\"")
                set(name "${CMAKE_MATCH_1}")
                foreach(base IN ITEMS "${here}" "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests"
                                      "${PROJECT_SOURCE_DIR}")
                    get_filename_component(header "${name}" ABSOLUTE BASE_DIR "${base}")
                    if(EXISTS "${header}")
                        kalyx_unity_includes("${header}" nested nested_x11)
                        list(APPEND found "${header}" ${nested})
                        if(nested_x11)
                            set(x11 TRUE)
                        endif()
                        break()
                    endif()
                endforeach()
            endif()
        endforeach()
        list(REMOVE_DUPLICATES found)
        set_property(GLOBAL PROPERTY "kalyx_unity_scanned:${path}" "${found}")
        set_property(GLOBAL PROPERTY "kalyx_unity_x11:${path}" ${x11})
    endif()
    get_property(found GLOBAL PROPERTY "kalyx_unity_scanned:${path}")
    get_property(x11 GLOBAL PROPERTY "kalyx_unity_x11:${path}")
    set(${out} "${found}" PARENT_SCOPE)
    set(${out_x11} ${x11} PARENT_SCOPE)
endfunction()

# kalyx_unity_groups(<target> <base> <sources> <alone> [BATCH <n>])
function(kalyx_unity_groups target base sources alone)
    cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
    set(size ${KALYX_UNITY_BATCH})
    if(ARG_BATCH)
        set(size ${ARG_BATCH})
    endif()
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}.unity")
    set(index 0)
    set(batches "")
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH relative "${base}" "${source}")
        if(NOT relative IN_LIST alone)
            math(EXPR batch "${index} / ${size}")
            kalyx_unity_includes("${source}" headers x11)
            if(x11)
                list(APPEND batch${batch}_x11 "${source}")
            else()
                list(APPEND batch${batch}_plain "${source}")
            endif()
            list(APPEND batch${batch}_headers ${headers})
            list(APPEND batches ${batch})
            set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
        math(EXPR index "${index} + 1")
    endforeach()
    list(REMOVE_DUPLICATES batches)
    # A batch file left from an earlier configure with other batches would mislead the
    # sources-alone check, which reads which source comes first in each.
    file(GLOB written "${folder}/batch*.cpp")
    foreach(batch IN LISTS batches)
        list(REMOVE_ITEM written "${folder}/batch${batch}.cpp")
    endforeach()
    if(written)
        file(REMOVE ${written})
    endif()
    foreach(batch IN LISTS batches)
        set(text "")
        if(batch${batch}_x11)
            foreach(header IN LISTS KALYX_UNITY_BEFORE_X11)
                if("${PROJECT_SOURCE_DIR}/src/${header}" IN_LIST batch${batch}_headers)
                    string(APPEND text "#include \"${header}\"\n")
                endif()
            endforeach()
        endif()
        foreach(source IN LISTS batch${batch}_plain batch${batch}_x11)
            file(RELATIVE_PATH from_batch "${folder}" "${source}")
            string(APPEND text "#include \"${from_batch}\"\n")
        endforeach()
        # Written only when its text changes, so a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT "${folder}/batch${batch}.cpp" CONTENT "${text}" @ONLY)
        target_sources(${target} PRIVATE "${folder}/batch${batch}.cpp")
        # GCC's -Wsubobject-linkage takes a source included here for a header, and warns of
        # every test class whose fixture sits in the source's anonymous namespace. (Clang has
        # no such warning, and would warn of the unknown option.)
        set_source_files_properties("${folder}/batch${batch}.cpp" PROPERTIES
                                    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
    endforeach()
endfunction()
