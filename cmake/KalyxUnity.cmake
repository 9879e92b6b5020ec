# Unity builds for the test command's one-off trees: sources compiled in batches, since
# each file spends most of its time in the same standard, GoogleTest and framework headers.
#
# Batches of KALYX_UNITY_BATCH sources in file order; a file kept alone leaves a gap in its
# batch instead of moving every later file, so the other batches (and their ccache keys)
# stay as they were. Files whose local names clash with a neighbour's (or whose X11 macros
# break one) stay alone: list them, relative to `base`, in `alone`.
#
# The batch files are written here rather than by CMake's UNITY_BUILD, whose files include
# each source by absolute path: these include it by a path relative to the batch file, so
# the same batch compiles to the same ccache entry in a clone at any other path.
set(KALYX_UNITY_BATCH 8 CACHE STRING "Sources per unity translation unit")

function(kalyx_unity_groups target base sources alone)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}.unity")
    set(index 0)
    set(batches "")
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH relative "${base}" "${source}")
        if(NOT relative IN_LIST alone)
            math(EXPR batch "${index} / ${KALYX_UNITY_BATCH}")
            file(RELATIVE_PATH from_batch "${folder}" "${source}")
            string(APPEND batch${batch} "#include \"${from_batch}\"\n")
            list(APPEND batches ${batch})
            set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
        math(EXPR index "${index} + 1")
    endforeach()
    list(REMOVE_DUPLICATES batches)
    foreach(batch IN LISTS batches)
        # Written only when its text changes, so a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT "${folder}/batch${batch}.cpp" CONTENT "${batch${batch}}" @ONLY)
        target_sources(${target} PRIVATE "${folder}/batch${batch}.cpp")
    endforeach()
endfunction()
