# deb: the Debian package of this build's agent and default configuration, written into
# TNA_PACKAGE_DIR by packaging/build-deb.sh. Like the installer, it needs the collector
# settings; without them the target fails and says so.
set(TNA_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/package" CACHE PATH "where the deb target writes the Debian package")

if(NOT TARGET tna)
  return()
endif()
if(TNA_COLLECTOR_URL AND TNA_COLLECTOR_TOKEN)
  add_custom_target(deb
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/build-deb.sh --binary $<TARGET_FILE:tna>
            --config ${PROJECT_BINARY_DIR}/default.yaml --version ${PROJECT_VERSION} --out ${TNA_PACKAGE_DIR}
    USES_TERMINAL VERBATIM)
  add_dependencies(deb tna)
else()
  add_custom_target(deb
    COMMAND ${CMAKE_COMMAND} -E echo "no package: set TNA_COLLECTOR_URL and TNA_COLLECTOR_TOKEN, the collector of its default configuration"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
