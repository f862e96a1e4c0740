# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain, posix thread model
# (std::thread, std::mutex and std::stop_token need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TNA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TNA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TNA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TNA_MINGW_TRIPLET}-windres)

get_filename_component(_tna_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
# Static yaml-cpp and curl built by scripts/build-windows-deps.sh.
set(TNA_WINDOWS_DEPS ${_tna_root}/build/windows-deps CACHE PATH "prefix of the Windows dependency builds")

set(CMAKE_FIND_ROOT_PATH /usr/${TNA_MINGW_TRIPLET} ${TNA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the cross prefix, never the Linux .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${TNA_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Our own code: Windows 7 and later APIs, UNICODE so the W functions are the defaults. The
# dependency builds set their own (TNA_DEPS_BUILD).
if(NOT TNA_DEPS_BUILD)
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
# One self-contained file per program: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release programs ship without their symbol tables (half the size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
