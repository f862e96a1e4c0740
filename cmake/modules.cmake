# Drops the sources meant for another operating system: *_windows.cpp outside Windows,
# *_posix.cpp and *_linux.cpp on Windows.
function(tna_filter_os var)
  set(kept)
  foreach(f IN LISTS ${var})
    if(WIN32)
      if(f MATCHES "_(posix|linux)\\.cpp$")
        continue()
      endif()
    else()
      if(f MATCHES "_windows\\.cpp$")
        continue()
      endif()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# tna_module(name DEPS ...): static library tna_<name> from src/<name>/*.cpp.
function(tna_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  tna_filter_os(srcs)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tna_${name} STATIC ${srcs})
  target_include_directories(tna_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tna_${name} PUBLIC ${M_DEPS})
endfunction()

# tna_embed_text(target file namespace symbol stem): compiles `file` into the target as
# `extern const std::string_view namespace::symbol`.
function(tna_embed_text target file ns symbol stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNS=${ns} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
