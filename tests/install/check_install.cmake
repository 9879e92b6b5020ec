# Installs the built framework into a fresh prefix, then configures, builds and runs a
# small application that finds it with find_package(Kalyx). Run by ctest with
# -DKALYX_BUILD_DIR, -DAPP_SOURCE_DIR, -DWORK_DIR, -DCXX and -DGENERATOR.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    set(step_output "${output}" PARENT_SCOPE)
endfunction()

run_step("cmake --install" "${CMAKE_COMMAND}" --install "${KALYX_BUILD_DIR}" --prefix "${prefix}")
foreach(required include/kalyx/core/types/KaString.h include/kalyx/gui/widgets/KaWidget.h
                 lib/libkalyx_types.a lib/libkalyx_gui_windows.a lib/cmake/Kalyx/KalyxConfig.cmake)
    if(NOT EXISTS "${prefix}/${required}")
        message(FATAL_ERROR "cmake --install did not put ${required} in place")
    endif()
endforeach()
run_step("configuring the application" "${CMAKE_COMMAND}" -S "${APP_SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
         "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Debug)
run_step("building the application" "${CMAKE_COMMAND}" --build "${build}")
run_step("running the application" "${build}/kalyx_installed_app")
if(NOT step_output MATCHES "kalyx 120x40")
    message(FATAL_ERROR "the application printed: ${step_output}")
endif()
