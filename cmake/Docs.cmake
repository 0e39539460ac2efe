# `docs`: the API reference, built by Doxygen when it is installed, into the
# docs folder of the build folder in use (the Doxyfile's own output folder,
# build/docs, serves a plain `doxygen` run from the source tree). A source
# tree without the Doxyfile (the libraries' sources alone) has no docs target.
find_package(Doxygen QUIET)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/Doxyfile)
  message(STATUS "No Doxyfile in ${PROJECT_SOURCE_DIR}: no docs target")
elseif(DOXYGEN_FOUND)
  file(READ ${PROJECT_SOURCE_DIR}/Doxyfile orvel_doxyfile)
  file(WRITE ${PROJECT_BINARY_DIR}/Doxyfile "${orvel_doxyfile}\nOUTPUT_DIRECTORY = ${PROJECT_BINARY_DIR}/docs\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Doxyfile)
  add_custom_target(docs COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} COMMENT "Building the API reference in ${PROJECT_BINARY_DIR}/docs"
                    VERBATIM)
else()
  add_custom_target(docs COMMAND ${CMAKE_COMMAND} -E echo "Doxygen is not installed: no API reference" VERBATIM)
endif()
