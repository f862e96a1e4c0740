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

# tna_module(name [EXCLUDE file ...] DEPS ...): static library tna_<name> from the .cpp files of
# src/<name> and its folders, without the files named in EXCLUDE (paths below src/<name>, built
# into a library of their own).
function(tna_module name)
  cmake_parse_arguments(M "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(f IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${PROJECT_SOURCE_DIR}/src/${name}/${f})
  endforeach()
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

# tna_embed_binary(target file namespace symbol): links the bytes of `file` into the target as
# `extern const std::string_view namespace::symbol`. The assembler includes the file as it
# is, so large binaries cost no compile time; the object is rebuilt when the file changes
# (a file made by a custom command of the same folder included).
function(tna_embed_binary target file ns symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.cpp)
  set(label "tna_embed_${symbol}")
  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"")
  else()
    set(section ".section .rodata")
  endif()
  file(GENERATE OUTPUT ${out} CONTENT "// Generated; do not edit.
#include <cstddef>
#include <string_view>
asm(\"${section}\\n\"
    \".balign 16\\n${label}_begin:\\n\"
    \".incbin \\\"${file}\\\"\\n${label}_end:\\n\"
    \".byte 0\\n\"
    \".text\\n\");
extern \"C\" const char ${label}_begin[] asm(\"${label}_begin\");
extern \"C\" const char ${label}_end[] asm(\"${label}_end\");
namespace ${ns} {
extern const std::string_view ${symbol}(${label}_begin, static_cast<std::size_t>(${label}_end - ${label}_begin));
}
")
  target_sources(${target} PRIVATE ${out} ${file})
  set_source_files_properties(${file} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${file}")
endfunction()
