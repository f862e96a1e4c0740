# libcurl, yaml-cpp, simdjson, snappy and (outside Windows) OpenSSL as the targets tna::curl,
# tna::yaml-cpp, simdjson::simdjson, tna::snappy, OpenSSL::SSL and OpenSSL::Crypto.
#
# TNA_STATIC_DEPS (Linux): OpenSSL (a section per function), a small libcurl, simdjson and
# SQLite built by scripts/build-linux-deps.sh, and Debian's static yaml-cpp and snappy, linked
# into the programs. Debian's shared libcurl maps a dozen libraries the agent never calls, and
# every resident agent pays for their pages.
# Otherwise the system's shared libraries through pkg-config (on Windows, the static ones of
# scripts/build-windows-deps.sh).
option(TNA_STATIC_DEPS "Linux: link a small static libcurl, OpenSSL, yaml-cpp and the C++ runtime into the agent" OFF)
set(TNA_LINUX_DEPS "${PROJECT_SOURCE_DIR}/build/linux-deps" CACHE PATH "where scripts/build-linux-deps.sh builds the static libraries")

if(TNA_STATIC_DEPS AND NOT WIN32)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/build-linux-deps.sh)
  # Quick when the same libraries are already built.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TNA_LINUX_DEPS=${TNA_LINUX_DEPS} ${PROJECT_SOURCE_DIR}/scripts/build-linux-deps.sh
    RESULT_VARIABLE _tna_deps_status)
  if(NOT _tna_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/build-linux-deps.sh failed (${_tna_deps_status})")
  endif()
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(OPENSSL_ROOT_DIR ${TNA_LINUX_DEPS})
endif()

if(NOT WIN32)
  # Every user in one program (libcurl, the digest, the tests' TLS servers) must take the same
  # OpenSSL, headers included: the static builds the one in TNA_LINUX_DEPS, the others the
  # system's shared one. A build folder switched between kinds still has the other one cached.
  foreach(_tna_var OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY OPENSSL_INCLUDE_DIR)
    if(${_tna_var})
      string(FIND "${${_tna_var}}/" "${TNA_LINUX_DEPS}/" _tna_at)
      string(REGEX MATCH "\\.a$" _tna_is_static "${${_tna_var}}")
      if(OPENSSL_USE_STATIC_LIBS AND NOT _tna_at EQUAL 0)
        unset(${_tna_var} CACHE)
      elseif(NOT OPENSSL_USE_STATIC_LIBS AND (_tna_at EQUAL 0 OR _tna_is_static))
        unset(${_tna_var} CACHE)
      endif()
    endif()
  endforeach()
  find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
  if(OPENSSL_USE_STATIC_LIBS AND NOT OPENSSL_CRYPTO_LIBRARY MATCHES "^${TNA_LINUX_DEPS}/")
    message(FATAL_ERROR "static OpenSSL not in ${TNA_LINUX_DEPS}: found ${OPENSSL_CRYPTO_LIBRARY}")
  endif()
endif()

if(TNA_STATIC_DEPS AND NOT WIN32)
  add_library(tna::curl STATIC IMPORTED)
  set_target_properties(tna::curl PROPERTIES
    IMPORTED_LOCATION ${TNA_LINUX_DEPS}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${TNA_LINUX_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;Threads::Threads")

  find_library(TNA_YAMLCPP_STATIC NAMES libyaml-cpp.a REQUIRED)
  add_library(tna::yaml-cpp STATIC IMPORTED)
  set_target_properties(tna::yaml-cpp PROPERTIES IMPORTED_LOCATION ${TNA_YAMLCPP_STATIC})

  # A build folder switched from the shared libraries still has Debian's package cached.
  if(simdjson_DIR AND NOT simdjson_DIR MATCHES "^${TNA_LINUX_DEPS}/")
    unset(simdjson_DIR CACHE)
  endif()
  find_package(simdjson 3 CONFIG REQUIRED PATHS ${TNA_LINUX_DEPS} NO_DEFAULT_PATH)

  # One section per function and datum, so that the program's link keeps only what it reaches.
  add_compile_options(-ffunction-sections -fdata-sections)
else()
  # Debian's shared library; on Windows the static one of scripts/build-windows-deps.sh.
  find_package(simdjson 3 CONFIG REQUIRED)
  pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  add_library(tna::curl INTERFACE IMPORTED)
  target_link_libraries(tna::curl INTERFACE PkgConfig::CURL)
  add_library(tna::yaml-cpp INTERFACE IMPORTED)
  target_link_libraries(tna::yaml-cpp INTERFACE PkgConfig::YAMLCPP)
endif()

# tna_lean_program(target): with TNA_STATIC_DEPS, links the C++ runtime in, drops unreached
# sections and unused shared libraries, and packs the relative relocations (read in full at
# every start) into a compact table. With TNA_CODE_ORDER too, it puts the code the agent runs
# in front of the rest: the kernel maps code in 64 KiB windows around each page touched, so
# scattered code keeps about 1.5 MiB more resident. The order comes from a profiling run of the
# same program linked without it (<target>-unordered, bench/footprint/profile.sh), made again
# whenever that program changes, so it can never go stale.
# Only for the shipped program: test and benchmark programs share C++ objects with shared
# libraries (Google Benchmark) and keep the shared runtime.
option(TNA_CODE_ORDER "Linux static builds: order the agent's code by a profiling run of it (root, valgrind, nginx)" OFF)
function(tna_lean_program target)
  if(NOT TNA_STATIC_DEPS OR WIN32)
    return()
  endif()
  set(lean -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed
           -Wl,-z,pack-relative-relocs)
  target_link_options(${target} PRIVATE ${lean})
  if(NOT TNA_CODE_ORDER)
    return()
  endif()
  set(unordered ${target}-unordered)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  add_executable(${unordered} ${sources})
  target_link_libraries(${unordered} PRIVATE ${libraries})
  target_link_options(${unordered} PRIVATE ${lean} -Wl,-Map,$<TARGET_FILE:${unordered}>.map)
  set(order ${CMAKE_CURRENT_BINARY_DIR}/${target}-hot-text.ld)
  set(profile ${PROJECT_SOURCE_DIR}/bench/footprint/profile.sh)
  add_custom_command(OUTPUT ${order}
    COMMAND ${profile} $<TARGET_FILE:${unordered}> ${order}
    DEPENDS ${unordered} ${profile} ${PROJECT_SOURCE_DIR}/bench/footprint/hot_sections.py
            ${PROJECT_SOURCE_DIR}/bench/https/lab.sh
    COMMENT "Profiling ${unordered} for the order of its code"
    USES_TERMINAL VERBATIM)
  add_custom_target(${target}-code-order DEPENDS ${order})
  add_dependencies(${target} ${target}-code-order)
  target_link_options(${target} PRIVATE -Wl,-T,${order})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
endfunction()

# snappy: Debian's static library with TNA_STATIC_DEPS, else its shared one; on Windows the
# static one of scripts/build-windows-deps.sh.
if(TNA_STATIC_DEPS AND NOT WIN32)
  find_library(TNA_SNAPPY_LIBRARY NAMES libsnappy.a REQUIRED)
else()
  find_library(TNA_SNAPPY_LIBRARY NAMES snappy REQUIRED)
endif()
find_path(TNA_SNAPPY_INCLUDE snappy.h REQUIRED)
add_library(tna::snappy UNKNOWN IMPORTED)
set_target_properties(tna::snappy PROPERTIES
  IMPORTED_LOCATION ${TNA_SNAPPY_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TNA_SNAPPY_INCLUDE})

# SQLite for the local history: with TNA_STATIC_DEPS, the static library that
# scripts/build-linux-deps.sh builds from Debian's source (a section per function); else
# Debian's shared one; on Windows the static one of scripts/build-windows-deps.sh.
if(TNA_STATIC_DEPS AND NOT WIN32)
  # A build folder switched from the shared libraries still has Debian's paths cached.
  foreach(_tna_var TNA_SQLITE_LIBRARY TNA_SQLITE_INCLUDE)
    if(${_tna_var} AND NOT ${_tna_var} MATCHES "^${TNA_LINUX_DEPS}/")
      unset(${_tna_var} CACHE)
    endif()
  endforeach()
  find_library(TNA_SQLITE_LIBRARY NAMES libsqlite3.a PATHS ${TNA_LINUX_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
  find_path(TNA_SQLITE_INCLUDE sqlite3.h PATHS ${TNA_LINUX_DEPS}/include NO_DEFAULT_PATH REQUIRED)
else()
  if(TNA_SQLITE_LIBRARY MATCHES "^${TNA_LINUX_DEPS}/")
    unset(TNA_SQLITE_LIBRARY CACHE)
    unset(TNA_SQLITE_INCLUDE CACHE)
  endif()
  find_library(TNA_SQLITE_LIBRARY NAMES sqlite3 REQUIRED)
  find_path(TNA_SQLITE_INCLUDE sqlite3.h REQUIRED)
endif()
add_library(tna::sqlite UNKNOWN IMPORTED)
set_target_properties(tna::sqlite PROPERTIES
  IMPORTED_LOCATION ${TNA_SQLITE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TNA_SQLITE_INCLUDE})
if(NOT WIN32)
  # Debian's static library calls the math library and dlopen.
  set_property(TARGET tna::sqlite PROPERTY INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")
endif()
