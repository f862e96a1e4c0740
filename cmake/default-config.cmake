# The default configuration that the Windows installer and the Debian package carry:
# config/default.yaml.in with the build's collector URL and token, checked first.
# Also a script, for builds outside this tree's configure step:
#   cmake -DTNA_COLLECTOR_URL=https://... -DTNA_COLLECTOR_TOKEN=<48 hex> -DOUTPUT=<file> \
#       -P cmake/default-config.cmake
set(_tna_default_config_in ${CMAKE_CURRENT_LIST_DIR}/../config/default.yaml.in)

function(tna_default_config output)
  if(NOT TNA_COLLECTOR_TOKEN MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "TNA_COLLECTOR_TOKEN must be lower-case hexadecimal")
  endif()
  string(LENGTH "${TNA_COLLECTOR_TOKEN}" token_length)
  if(NOT token_length EQUAL 48)
    message(FATAL_ERROR "TNA_COLLECTOR_TOKEN must be 48 hexadecimal digits")
  endif()
  if(NOT TNA_COLLECTOR_URL MATCHES "^https://[^/]+$")
    message(FATAL_ERROR "TNA_COLLECTOR_URL must be an https URL without a path")
  endif()
  configure_file(${_tna_default_config_in} ${output} @ONLY NEWLINE_STYLE UNIX)
endfunction()

# The same file without a collector: empty server url and token, which the installer fills.
function(tna_generic_config output)
  set(TNA_COLLECTOR_URL "")
  set(TNA_COLLECTOR_TOKEN "")
  configure_file(${_tna_default_config_in} ${output} @ONLY NEWLINE_STYLE UNIX)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT OUTPUT)
    message(FATAL_ERROR "set OUTPUT to the file to write")
  endif()
  tna_default_config(${OUTPUT})
endif()
