# The settings page's tests, included from tests/CMakeLists.txt: node:test
# tables for its pure functions, the page's number fields and its stand-in
# host held against the program's own operations (the helper
# commande_donnees), and the built page in Debian's Chromium (driven by
# playwright-core) against that host. They run in the normal build only: the
# program's operations that they reach are the C++ tests' own subject in the
# sanitizer builds.
# Each of them runs several pages one after the other: its time limit is that of
# a loaded machine.
# The page's package carries the program's version, which its tests read.
file(READ ${PROJECT_SOURCE_DIR}/src/interface/package.json IVOREL_PAQUET_PAGE)
string(JSON IVOREL_VERSION_PAGE GET "${IVOREL_PAQUET_PAGE}" version)
if(NOT IVOREL_VERSION_PAGE STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "src/interface/package.json porte la version ${IVOREL_VERSION_PAGE}, le projet ${PROJECT_VERSION}")
endif()

if(NOT IVOREL_SANITISEURS)
  find_program(IVOREL_NODE node REQUIRED)
  set(IVOREL_ESSAIS_PAGE ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME Interface.Pures COMMAND ${IVOREL_NODE} --test ${IVOREL_ESSAIS_PAGE}/pures.test.mjs)
  add_test(NAME Interface.Programme COMMAND ${IVOREL_NODE} --test ${IVOREL_ESSAIS_PAGE}/programme.test.mjs)
  set_tests_properties(Interface.Programme PROPERTIES
    ENVIRONMENT "IVOREL_COMMANDE_DONNEES=$<TARGET_FILE:commande_donnees>")
  foreach(nom demarrage formulaire listes editeurs)
    add_test(NAME Interface.Page.${nom} COMMAND ${IVOREL_NODE} --test ${IVOREL_ESSAIS_PAGE}/${nom}.test.mjs)
    set_tests_properties(Interface.Page.${nom} PROPERTIES TIMEOUT 900 COST 400
      ENVIRONMENT "IVOREL_DIST=${IVOREL_DIST};IVOREL_ARTEFACTS=${PROJECT_BINARY_DIR}/artefacts")
  endforeach()
  add_test(NAME Interface.Page.webkit COMMAND ${IVOREL_NODE} --test ${IVOREL_ESSAIS_PAGE}/webkit.test.mjs)
  set_tests_properties(Interface.Page.webkit PROPERTIES TIMEOUT 900 COST 400
    ENVIRONMENT "IVOREL_PAGE_WEBKIT=$<TARGET_FILE:page_webkit>;IVOREL_ARTEFACTS=${PROJECT_BINARY_DIR}/artefacts")
endif()
