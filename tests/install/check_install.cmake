# Installs the built framework into a fresh prefix, then configures, builds and runs a
# small GUI application that finds it with find_package(Kalyx <version>): a window with a styled label
# and a button, painted on a private Xvfb and read back. A second program links every object
# of every layer, so a system library some layer calls that the package does not bring along
# fails the check even where the application happens not to reach it. Run by ctest with
# -DKALYX_BUILD_DIR, -DAPP_SOURCE_DIR, -DWORK_DIR, -DCXX, -DGENERATOR, -DTEST_SUPPORT_DIR
# (the tests' folder, for the private X server) and -DVERSION (the framework's). A request for
# a later version than the installed one must fail.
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
                 lib/libkalyx_types.a lib/libkalyx_gui_windows.a lib/cmake/Kalyx/KalyxConfig.cmake
                 lib/cmake/Kalyx/KalyxConfigVersion.cmake)
    if(NOT EXISTS "${prefix}/${required}")
        message(FATAL_ERROR "cmake --install did not put ${required} in place")
    endif()
endforeach()
run_step("configuring the application" "${CMAKE_COMMAND}" -S "${APP_SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
         "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Debug
         "-DKALYX_TEST_SUPPORT_DIR=${TEST_SUPPORT_DIR}" "-DKALYX_VERSION=${VERSION}")
if(NOT step_output MATCHES "Kalyx ${VERSION} found")
    message(FATAL_ERROR "the application did not find Kalyx ${VERSION}:\n${step_output}")
endif()
run_step("building the application" "${CMAKE_COMMAND}" --build "${build}")
run_step("running the application" "${build}/kalyx_installed_app")
if(NOT step_output MATCHES "label [0-9]+x[0-9]+ fill [1-9][0-9]* ink [1-9][0-9]*, button [0-9]+x[0-9]+ fill [1-9]")
    message(FATAL_ERROR "the application did not paint its window: ${step_output}")
endif()
run_step("running the program of every layer" "${build}/kalyx_every_layer")

# The next major version is not the installed one, which the package names by its version.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR next_major "${major} + 1")
set(too_new "${WORK_DIR}/too-new")
file(WRITE "${too_new}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(TooNew LANGUAGES NONE)\n"
                                        "find_package(Kalyx ${next_major}.0 REQUIRED)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${too_new}" -B "${too_new}/build" -G "${GENERATOR}"
                        "-DCMAKE_PREFIX_PATH=${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "compatible[ \n]+with requested version" OR NOT output MATCHES
                                                                                    "version: ${VERSION}")
    message(FATAL_ERROR "find_package(Kalyx ${next_major}.0) did not fail on version ${VERSION} (${result}):\n${output}")
endif()
