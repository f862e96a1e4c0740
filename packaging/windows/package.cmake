# The Windows release files, in build/windows/package (TNA_WINDOWS_PACKAGE_DIR):
#   tna.exe, tnaw.exe        the programs as the installers install them
#   tna-setup.exe            the installer, signed when the build signs (signing.cmake)
#   tna-setup-<version>.msi  the per-user MSI package around it (build-msi.sh), signed too
#   winget/                  the winget manifest of that MSI (winget.sh)
# The MSI and the manifest need wixl and msitools (scripts/setup-windows.sh installs them).
set(TNA_WINDOWS_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(_tna_embedded ${PROJECT_BINARY_DIR}/cmd/windows-installer/embedded)
set(_tna_pkg ${TNA_WINDOWS_PACKAGE_DIR})
set(_tna_msi ${_tna_pkg}/tna-setup-${PROJECT_VERSION}.msi)

set(_tna_outputs)
foreach(program tna tnaw)
  add_custom_command(OUTPUT ${_tna_pkg}/${program}.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${_tna_embedded}/${program}.exe ${_tna_pkg}/${program}.exe
    DEPENDS ${_tna_embedded}/${program}.exe VERBATIM)
  list(APPEND _tna_outputs ${_tna_pkg}/${program}.exe)
endforeach()
tna_sign(${_tna_pkg}/tna-setup.exe $<TARGET_FILE:tna-setup> tna-setup)
list(APPEND _tna_outputs ${_tna_pkg}/tna-setup.exe)

find_program(TNA_WIXL wixl)
find_program(TNA_MSIBUILD msibuild)
if(TNA_WIXL AND TNA_MSIBUILD)
  set(_tna_msi_unsigned ${PROJECT_BINARY_DIR}/msi/tna-setup-${PROJECT_VERSION}.msi)
  add_custom_command(OUTPUT ${_tna_msi_unsigned}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/build-msi.sh ${_tna_pkg}/tna-setup.exe ${PROJECT_VERSION}
            ${_tna_msi_unsigned}
    DEPENDS ${_tna_pkg}/tna-setup.exe ${CMAKE_CURRENT_LIST_DIR}/build-msi.sh
            ${CMAKE_CURRENT_LIST_DIR}/tna.wxs
    VERBATIM)
  tna_sign(${_tna_msi} ${_tna_msi_unsigned} ${_tna_msi_unsigned})
  add_custom_command(OUTPUT ${_tna_pkg}/winget/Tresnel.NetworkAgent.installer.yaml
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/winget.sh ${_tna_msi} ${PROJECT_VERSION} ${_tna_pkg}/winget
    DEPENDS ${_tna_msi} ${CMAKE_CURRENT_LIST_DIR}/winget.sh
    VERBATIM)
  list(APPEND _tna_outputs ${_tna_msi} ${_tna_pkg}/winget/Tresnel.NetworkAgent.installer.yaml)
else()
  message(STATUS "MSI not built: wixl and msibuild (Debian's wixl and msitools) are missing")
endif()
add_custom_target(tna_windows_package ALL DEPENDS ${_tna_outputs})
