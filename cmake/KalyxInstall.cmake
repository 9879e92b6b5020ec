# Install rules of the framework: the headers under include/kalyx (the same paths as
# below src/), the layer libraries under lib, and a package configuration so that an
# application outside this tree writes find_package(Kalyx) and links Kalyx::kalyx.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KALYX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kalyx")

function(kalyx_install_framework)
    install(TARGETS ${ARGN} EXPORT KalyxTargets
            ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
            LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kalyx"
            FILES_MATCHING PATTERN "*.h")
    install(EXPORT KalyxTargets NAMESPACE Kalyx:: DESTINATION "${KALYX_INSTALL_CMAKEDIR}")

    # What the exported targets name of the system, found again on the application's side.
    if(TARGET Boost::context)
        set(KALYX_NEEDS_BOOST_CONTEXT ON)
    else()
        set(KALYX_NEEDS_BOOST_CONTEXT OFF)
    endif()
    configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/KalyxConfig.cmake.in"
                                  "${PROJECT_BINARY_DIR}/KalyxConfig.cmake"
                                  INSTALL_DESTINATION "${KALYX_INSTALL_CMAKEDIR}")
    # Before 1.0 a new minor version may change the interface, so only the same major and
    # minor version (any patch level at least the one asked for) is compatible.
    write_basic_package_version_file("${PROJECT_BINARY_DIR}/KalyxConfigVersion.cmake"
                                     VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
    install(FILES "${PROJECT_BINARY_DIR}/KalyxConfig.cmake" "${PROJECT_BINARY_DIR}/KalyxConfigVersion.cmake"
            DESTINATION "${KALYX_INSTALL_CMAKEDIR}")
endfunction()
