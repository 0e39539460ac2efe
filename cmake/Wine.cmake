# Windows programs built here run under Wine: every test that runs one needs
# the prefix made first, and the environment that points at it.
#
# The prefix's drive Z: is the whole machine (dosdevices/z: leads to /), and
# the link tree beside it holds loops: they live outside the source and build
# trees, so that the demo or a walk of the project never reaches them. By
# default they go into a folder of this build's own under the system's
# temporary folder.
set(ORVEL_UNDER_WINE ON)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(orvel_temporary "$ENV{TMPDIR}")
else()
  set(orvel_temporary /tmp)
endif()
string(MD5 orvel_build_key "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${orvel_build_key}" 0 12 orvel_build_key)
set(ORVEL_WINE_DIR "${orvel_temporary}/orvel-wine-${orvel_build_key}"
    CACHE PATH "Where the Windows tests' Wine prefix, drive O: and link tree go (outside every tree a walk lists)")
get_filename_component(orvel_wine_dir "${ORVEL_WINE_DIR}" ABSOLUTE)
foreach(tree "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  string(FIND "${orvel_wine_dir}/" "${tree}/" inside)
  string(FIND "${tree}/" "${orvel_wine_dir}/" around)
  if(inside EQUAL 0 OR around EQUAL 0)
    message(FATAL_ERROR "ORVEL_WINE_DIR (${orvel_wine_dir}) must lie outside ${tree}: its drive Z: leads to /, "
                        "and a walk of the project would walk the whole machine")
  endif()
endforeach()

string(REPLACE "/" "\\" link_tree "Z:${orvel_wine_dir}/link-tree")
set(ORVEL_WINE_ENVIRONMENT "WINEPREFIX=${orvel_wine_dir}/prefix" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
                           "ORVEL_TEST_DRIVE=O:" "ORVEL_TEST_LINK_TREE=${link_tree}")
add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh ${orvel_wine_dir}/prefix
                                  ${orvel_wine_dir}/drive-o ${orvel_wine_dir}/link-tree)
add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-stop.sh ${orvel_wine_dir}/prefix)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${ORVEL_WINE_ENVIRONMENT}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

function(orvel_run_under_wine)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${ORVEL_WINE_ENVIRONMENT}")
endfunction()
