# Builds the page with Vite into IVOREL_DIST (cmake -P, run in this folder).
# Installs the locked packages first when they are missing.
if(NOT EXISTS "${CMAKE_CURRENT_LIST_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci a échoué (${rc})")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env IVOREL_DIST=${IVOREL_DIST} npm run build
                WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "la construction de la page a échoué (${rc})")
endif()
