# Installs the headers, the three static libraries, orvel-demo, a CMake package
# (find_package(orvel) gives orvel::filesys, orvel::filemanager and
# orvel::demoutils) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(ORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvel)

install(TARGETS filesys filemanager demoutils EXPORT orvelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orvel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
          filesys/Block.h filesys/Directory.h filesys/File.h filesys/FileInfo.h filesys/Path.h filesys/StringList.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filesys)
install(FILES filesys/platform/Platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filesys/platform)
install(FILES filemanager/FileMgr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/filemanager)
install(FILES demo/Titles.h demo/StringUtilities.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/demo)

install(EXPORT orvelTargets NAMESPACE orvel:: DESTINATION ${ORVEL_CMAKE_DIR})
configure_package_config_file(cmake/orvelConfig.cmake.in ${PROJECT_BINARY_DIR}/orvelConfig.cmake
                              INSTALL_DESTINATION ${ORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvelConfig.cmake ${PROJECT_BINARY_DIR}/orvelConfigVersion.cmake
        DESTINATION ${ORVEL_CMAKE_DIR})

file(RELATIVE_PATH ORVEL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(cmake/orvel.pc.in ${PROJECT_BINARY_DIR}/orvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
