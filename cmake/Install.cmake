# Installs the two libraries (static, or shared with BUILD_SHARED_LIBS), their
# headers under include/orvel, orvel-demo, a CMake package (find_package(orvel)
# gives orvel::filesys and orvel::filemanager) and a pkg-config file. The same
# package is written into the build folder, for find_package against it.
include(CMakePackageConfigHelpers)

# Where the CMake package goes, relative to the prefix (or absolute).
set(ORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvel CACHE STRING "Where the CMake package of Orvel is installed")
set(ORVEL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/orvel)

install(TARGETS orvel_filesys orvel_filemanager EXPORT orvelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${ORVEL_INCLUDE_DIR})
if(TARGET orvel-demo)
  install(TARGETS orvel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

foreach(directory filesys filemanager)
  list(TRANSFORM ORVEL_PUBLIC_HEADERS_${directory} PREPEND ${directory}/ OUTPUT_VARIABLE headers)
  install(FILES ${headers} ${PROJECT_BINARY_DIR}/include/orvel/${directory}/Export.h
          DESTINATION ${ORVEL_INCLUDE_DIR}/${directory})
endforeach()

install(EXPORT orvelTargets NAMESPACE orvel:: DESTINATION ${ORVEL_CMAKE_DIR})
export(EXPORT orvelTargets NAMESPACE orvel:: FILE ${PROJECT_BINARY_DIR}/orvelTargets.cmake)
configure_package_config_file(cmake/orvelConfig.cmake.in ${PROJECT_BINARY_DIR}/orvelConfig.cmake
                              INSTALL_DESTINATION ${ORVEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvelConfig.cmake ${PROJECT_BINARY_DIR}/orvelConfigVersion.cmake
              cmake/OrvelUtf8Manifest.cmake cmake/orvel-utf8.manifest cmake/orvel-utf8.rc
        DESTINATION ${ORVEL_CMAKE_DIR})
# The build folder as a package finds the manifest function beside its config.
file(COPY cmake/OrvelUtf8Manifest.cmake cmake/orvel-utf8.manifest cmake/orvel-utf8.rc DESTINATION ${PROJECT_BINARY_DIR})

file(RELATIVE_PATH ORVEL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
set(ORVEL_PC_POSTFIX "")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ORVEL_PC_POSTFIX d)
endif()
# A static build's headers must not declare their functions as imported.
set(ORVEL_PC_DEFINES "")
if(NOT BUILD_SHARED_LIBS)
  set(ORVEL_PC_DEFINES " -DORVEL_FILESYS_STATIC_DEFINE -DORVEL_FILEMANAGER_STATIC_DEFINE")
endif()
configure_file(cmake/orvel.pc.in ${PROJECT_BINARY_DIR}/orvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
