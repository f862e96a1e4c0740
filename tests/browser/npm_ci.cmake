# Installs the browser tests' npm packages into DEST, again only when the lock file changed.
# Package scripts never run: nothing downloaded is executed at install time.
file(MAKE_DIRECTORY ${DEST})
set(installed ${DEST}/installed.lock)
if(EXISTS ${DEST}/node_modules/playwright-core/package.json AND EXISTS ${installed})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SRC}/package-lock.json ${installed}
                  RESULT_VARIABLE differs)
  if(differs EQUAL 0)
    return()
  endif()
endif()
file(COPY ${SRC}/package.json ${SRC}/package-lock.json DESTINATION ${DEST})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
file(COPY_FILE ${SRC}/package-lock.json ${installed})
