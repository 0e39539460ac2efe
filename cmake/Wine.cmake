# Windows programs built here run under Wine: every test that runs one needs
# the prefix made first, and the environment that points at it.
set(ORVEL_UNDER_WINE ON)
string(REPLACE "/" "\\" link_tree "Z:${PROJECT_BINARY_DIR}/wine-link-tree")
set(ORVEL_WINE_ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix" "WINEDEBUG=-all"
                           "WINEDLLOVERRIDES=mscoree,mshtml=" "ORVEL_TEST_DRIVE=O:" "ORVEL_TEST_LINK_TREE=${link_tree}")
add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh ${PROJECT_BINARY_DIR}/wineprefix
                                  ${PROJECT_BINARY_DIR}/wine-drive-o ${PROJECT_BINARY_DIR}/wine-link-tree)
add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-stop.sh ${PROJECT_BINARY_DIR}/wineprefix)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${ORVEL_WINE_ENVIRONMENT}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

function(orvel_run_under_wine)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${ORVEL_WINE_ENVIRONMENT}")
endfunction()
