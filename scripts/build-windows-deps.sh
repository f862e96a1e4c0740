#!/usr/bin/env bash
# Builds the Windows dependencies from Debian's own source packages with the MinGW-w64
# toolchain, as static libraries, into build/windows-deps:
#   yaml-cpp, simdjson, snappy, SQLite, and curl with Schannel (no OpenSSL), IPv6 and the
#   threaded resolver.
# Also gives the cross build an include folder holding only the Boost and nlohmann headers of
# the Linux packages (never /usr/include itself, whose C headers are the Linux ones).
# Skips whatever is already built.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$root/build/windows-deps"
work="$prefix/work"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${TNA_JOBS:-2}"

"$root/scripts/setup-windows.sh"
mkdir -p "$prefix/include" "$prefix/lib" "$work"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# ensure_deb_src: deb-src entries for the suite this machine uses.
. "$root/scripts/deb-src.sh"

# Unpacks Debian's source of package $1 under $work and prints its folder.
fetch_source() {
  local pkg="$1" dir
  dir="$(find "$work" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n 1)"
  if [ -z "$dir" ]; then
    ensure_deb_src >&2
    (cd "$work" && apt-get source -q "$pkg" >&2) || {
      # A stale package list may not know the source yet.
      $sudo apt-get -o DPkg::Lock::Timeout=900 update -q >&2
      (cd "$work" && apt-get source -q "$pkg" >&2)
    }
    dir="$(find "$work" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n 1)"
  fi
  echo "$dir"
}

cmake_build() {
  local src="$1" bld="$2"
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTNA_DEPS_BUILD=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@"
  cmake --build "$bld" -j "$jobs"
  cmake --install "$bld"
}

if [ ! -f "$prefix/lib/libyaml-cpp.a" ]; then
  src="$(fetch_source yaml-cpp)"
  cmake_build "$src" "$work/yaml-cpp-build" \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON
fi

if [ ! -f "$prefix/lib/libsimdjson.a" ]; then
  src="$(fetch_source simdjson)"
  # The SSE4.2 and portable kernels only: MinGW's GCC keeps the stack 16-byte aligned, so AVX
  # code that spills 32-byte registers to it can fault.
  cmake_build "$src" "$work/simdjson-build" \
    -DSIMDJSON_ENABLE_THREADS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF "-DSIMDJSON_EXCLUDE_IMPLEMENTATION=haswell;icelake"
fi

if [ ! -f "$prefix/lib/libsnappy.a" ]; then
  src="$(fetch_source snappy)"
  # Debian's patch adds the static library as a target of its own, with the file name of the
  # main one: with the main one shared the two no longer clash. Only the static one (what
  # Debian ships as libsnappy.a) is built and installed.
  bld="$work/snappy-build"
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTNA_DEPS_BUILD=ON -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF
  cmake --build "$bld" -j "$jobs" --target snappy-static
  install -m 644 "$src/snappy.h" "$src/snappy-c.h" "$src/snappy-sinksource.h" \
    "$bld/snappy-stubs-public.h" "$prefix/include/"
  install -m 644 "$bld/libsnappy.a" "$prefix/lib/"
fi

if [ ! -f "$prefix/lib/libsqlite3.a" ]; then
  src="$(fetch_source sqlite3)"
  # Debian's source is SQLite's full tree: its one-file amalgamation is made by the tree's own
  # native tools (tclsh included), then compiled alone with the cross compiler, with the
  # options the history store relies on (threads, WAL, no extension loading).
  bld="$work/sqlite3-build"
  mkdir -p "$bld"
  if [ ! -f "$bld/sqlite3.c" ]; then
    (cd "$bld" && "$src/configure" --disable-tcl --disable-load-extension >/dev/null && make -s sqlite3.c)
  fi
  x86_64-w64-mingw32-gcc-posix -O2 -c "$bld/sqlite3.c" -o "$bld/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 \
    -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_DQS=0 -DSQLITE_OMIT_DEPRECATED -DSQLITE_WIN64
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$bld/sqlite3.o"
  install -m 644 "$bld/sqlite3.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libcurl.a" ]; then
  src="$(fetch_source curl)"
  cmake_build "$src" "$work/curl-build" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DENABLE_IPV6=ON -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_STATIC_CRT=OFF
fi

# The static library needs CURL_STATICLIB in every user, which curl's own package file leaves out.
pc="$prefix/lib/pkgconfig/libcurl.pc"
if ! grep -q 'CURL_STATICLIB' "$pc"; then
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DCURL_STATICLIB/' "$pc"
fi

# Its package file also names the compiler's own runtime libraries; looked up one by one they
# resolve to DLL import libraries (libpthread.dll.a) and clash with the static runtime.
sed -i -E '/^Libs/{s/ -l(mingw32|gcc|moldname|mingwex|kernel32|pthread)\b//g}' "$pc"

# Header-only libraries from the Linux packages, through links to just their folders.
ln -sfn /usr/include/boost "$prefix/include/boost"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
# nlohmann's package files compute their prefix from where they lie: copied here, they point
# at the include folder above.
mkdir -p "$prefix/share/cmake/nlohmann_json"
cp -u /usr/share/cmake/nlohmann_json/*.cmake "$prefix/share/cmake/nlohmann_json/"

echo "Windows dependencies ready in $prefix"
