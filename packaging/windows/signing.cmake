# Authenticode signing of the Windows files with osslsigncode, when the build is given a
# certificate and its key through the environment (never a path in the tree):
#   TNA_SIGN_CERT       the code-signing certificate, PEM or DER (with its chain, if any)
#   TNA_SIGN_KEY        its private key
#   TNA_SIGN_KEY_PASS   optional: a file holding the key's password
#   TNA_SIGN_TIMESTAMP  optional: an RFC 3161 time-stamp server's URL
# Without the first two every file is copied unsigned, and the build says so. The settings are
# read when the build is configured (scripts/build-windows.sh configures before every build);
# a change of any of them, or of the certificate's content, signs every file again.

set(TNA_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign.sh)
set(_tna_sign_env)
if(DEFINED ENV{TNA_SIGN_CERT} AND DEFINED ENV{TNA_SIGN_KEY} AND NOT "$ENV{TNA_SIGN_CERT}" STREQUAL ""
   AND NOT "$ENV{TNA_SIGN_KEY}" STREQUAL "")
  foreach(var TNA_SIGN_CERT TNA_SIGN_KEY)
    if(NOT EXISTS "$ENV{${var}}")
      message(FATAL_ERROR "${var} names $ENV{${var}}, which does not exist")
    endif()
  endforeach()
  file(SHA256 "$ENV{TNA_SIGN_CERT}" _tna_cert_sha256)
  set(_tna_signing "signed with $ENV{TNA_SIGN_CERT} (sha256 ${_tna_cert_sha256})")
  foreach(var TNA_SIGN_CERT TNA_SIGN_KEY TNA_SIGN_KEY_PASS TNA_SIGN_TIMESTAMP)
    list(APPEND _tna_sign_env "${var}=$ENV{${var}}")
    string(APPEND _tna_signing "\n${var}=$ENV{${var}}")
  endforeach()
  message(STATUS "Windows files: ${_tna_signing}")
else()
  set(_tna_signing "unsigned")
  list(APPEND _tna_sign_env TNA_SIGN_CERT= TNA_SIGN_KEY=)
  message(STATUS "Windows files: unsigned (set TNA_SIGN_CERT and TNA_SIGN_KEY to sign them)")
endif()
# Rewritten only when the signing changes, so only then is every file signed again.
set(TNA_SIGNING_STAMP ${PROJECT_BINARY_DIR}/signing.txt)
file(CONFIGURE OUTPUT ${TNA_SIGNING_STAMP} CONTENT "${_tna_signing}\n" @ONLY)

# tna_sign(output input depends...): `output` is `input` signed (or copied when unsigned).
function(tna_sign output input)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env ${_tna_sign_env} ${TNA_SIGN_SCRIPT} ${input} ${output}
    DEPENDS ${ARGN} ${TNA_SIGNING_STAMP} ${TNA_SIGN_SCRIPT}
    VERBATIM)
endfunction()
