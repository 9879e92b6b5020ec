# One static library per framework layer. Sources are globbed so that adding a
# class means adding its two files, nothing else.
set(KALYX_LAYERS "" CACHE INTERNAL "framework layer libraries built so far")

function(kalyx_add_layer name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
    set(sources "")
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
        list(APPEND sources ${dir_sources})
    endforeach()
    if(sources)
        add_library(${name} STATIC ${sources})
        if(KALYX_UNITY_LIBRARIES)
            kalyx_unity_groups(${name} "${CMAKE_CURRENT_SOURCE_DIR}" "${sources}" "${KALYX_UNITY_ALONE_LIBRARIES}")
        endif()
        target_include_directories(${name} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>"
                                                  "$<INSTALL_INTERFACE:include/kalyx>")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        # A layer whose classes are all templates so far still gives consumers its include path.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>"
                                                     "$<INSTALL_INTERFACE:include/kalyx>")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    set(KALYX_LAYERS ${KALYX_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
