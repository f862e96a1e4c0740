#!/usr/bin/env bash
# Builds the static libraries of the Linux agent from Debian's own source packages, into
# build/linux-deps:
#  - OpenSSL, whose Debian static libraries are built without a section per function, so the
#    agent kept all the code of every object it touches (about 470 KiB more program text, and
#    over 500 KiB more of it resident). Built here
#    as Debian builds its static one (same options, OPENSSLDIR /usr/lib/ssl and Debian's module
#    and engine folders, so the system's openssl.cnf, OPENSSL_CONF and trust store apply as
#    they do to Debian's library), with the cflags below and the libraries and headers only;
#  - a small libcurl: HTTP and HTTPS only, that OpenSSL, IPv6, the threaded resolver, proxies from
#    the environment; no other protocol and no optional library. Debian's shared libcurl drags
#    in a dozen libraries (GnuTLS through librtmp, Kerberos, LDAP, SSH, IDN, HTTP/2, ...) whose
#    pages alone are several MiB of the agent's resident memory;
#  - simdjson, which Debian ships as a shared library only;
#  - SQLite, whose Debian static library is one section of a megabyte: built here with a
#    section per function, only the functions the history reaches stay in the agent, and the
#    pages of code it keeps resident shrink with them.
# Skips each library when the same configuration is already built; safe to run concurrently.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${TNA_LINUX_DEPS:-$root/build/linux-deps}"
work="$prefix/work"
jobs="${TNA_JOBS:-2}"

# Code for size and hardening as Debian builds it; sections per function so that the agent's
# link drops what it never calls.
cflags="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections"
curl_options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
  -DCURL_USE_OPENSSL=ON -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF
  -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF
  -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DENABLE_IPV6=ON -DENABLE_THREADED_RESOLVER=ON -DENABLE_ARES=OFF
  # Debian's own trust store locations, as its libcurl uses them.
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
)

# Debian's own configuration of its static OpenSSL (debian/rules), paths included, but no-tests
# for its enable-unit-test; build_openssl builds and installs the libraries and headers alone.
deb_arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
openssl_options=(
  no-shared --prefix=/usr --openssldir=/usr/lib/ssl --libdir="lib/$multiarch"
  no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 enable-cms no-capieng
  no-rdrand no-tests "debian-$deb_arch"
)
[ "$deb_arch" = amd64 ] && openssl_options+=(enable-ec_nistp_64_gcc_128)

simdjson_options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DSIMDJSON_ENABLE_THREADS=OFF -DSIMDJSON_DEVELOPER_MODE=OFF
)

"$root/scripts/setup-debian.sh"
mkdir -p "$prefix" "$work"

# One build at a time: several build folders may configure at once.
exec 9>"$prefix/.lock"
flock 9

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# ensure_deb_src: deb-src entries for the suite this machine uses.
. "$root/scripts/deb-src.sh"

# The source version of the Debian package $1 installed here: when a security update reaches
# the system's library, the static one is rebuilt from the same fixed source.
installed_source() {
  local version
  version="$(dpkg-query -W -f='${source:Version}' "$1")"
  echo "${version#*:}"
}

# Unpacks Debian's source of package $1 at version $2 under $work (patches applied) and
# prints its folder.
fetch_source() {
  local pkg="$1" version="$2"
  if [ ! -f "$work/${pkg}_$version.dsc" ]; then
    rm -rf "$work/$pkg"-[0-9]* "$work/$pkg"_*
    ensure_deb_src >&2
    (cd "$work" && apt-get source -q "$pkg=$version" >&2) || {
      # A stale package list may not know that version yet.
      $sudo apt-get -o DPkg::Lock::Timeout=900 update -q >&2
      (cd "$work" && apt-get source -q "$pkg=$version" >&2)
    }
  fi
  find "$work" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n 1
}

# build NAME PACKAGE-DEV LIBRARY -- CMAKE-OPTIONS...: builds Debian's source package NAME (the
# version of the installed PACKAGE-DEV) unless lib/LIBRARY is there from the same source and
# options.
build() {
  local name="$1" dev="$2" library="$3"
  shift 4
  local version stamp_text src start=$SECONDS
  version="$(installed_source "$dev")"
  # $built_on: the stamp of a library this one is built against, so a new one rebuilds it.
  stamp_text="$name $version $* $cflags${built_on:+ on $built_on}"
  if [ -f "$prefix/lib/$library" ] && [ "$(cat "$prefix/$name.stamp" 2>/dev/null)" = "$stamp_text" ]; then
    return
  fi
  src="$(fetch_source "$name" "$version")"
  rm -rf "$work/$name-build" "${prefix:?}/lib/$library"
  cmake -S "$src" -B "$work/$name-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@"
  cmake --build "$work/$name-build" -j "$jobs"
  cmake --install "$work/$name-build"
  echo "$stamp_text" >"$prefix/$name.stamp"
  echo "static $name ready in $prefix ($((SECONDS - start)) s)"
}

# The options the history needs and SQLite's recommended ones for an embedded library; no
# extension loading, JSON or shared cache.
sqlite_defines="-DSQLITE_THREADSAFE=2 -DSQLITE_DEFAULT_MEMSTATUS=0 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 \
-DSQLITE_DQS=0 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_OMIT_DEPRECATED -DSQLITE_OMIT_SHARED_CACHE \
-DSQLITE_OMIT_PROGRESS_CALLBACK -DSQLITE_OMIT_DECLTYPE -DSQLITE_OMIT_JSON -DSQLITE_LIKE_DOESNT_MATCH_BLOBS \
-DSQLITE_MAX_EXPR_DEPTH=0 -DSQLITE_USE_ALLOCA -DSQLITE_ENABLE_API_ARMOR"

# SQLite for size: the history writes one collection a minute, so its speed matters less than
# the resident code of the library, most of what the history costs in memory (-Os: 30 % less
# code, writes and queries a few percent slower).
sqlite_cflags="${cflags/-O2/-Os}"

# SQLite's source tree makes its one-file amalgamation with its own tools; that file is then
# compiled alone.
build_sqlite() {
  local version stamp_text src bld start=$SECONDS
  version="$(installed_source libsqlite3-dev)"
  stamp_text="sqlite3 $version $sqlite_defines $sqlite_cflags"
  if [ -f "$prefix/lib/libsqlite3.a" ] && [ "$(cat "$prefix/sqlite3.stamp" 2>/dev/null)" = "$stamp_text" ]; then
    return
  fi
  src="$(fetch_source sqlite3 "$version")"
  bld="$work/sqlite3-build"
  rm -rf "$bld" && mkdir -p "$bld"
  (cd "$bld" && "$src/configure" --disable-tcl --disable-load-extension >/dev/null && make -s sqlite3.c >/dev/null)
  # shellcheck disable=SC2086
  gcc $sqlite_cflags -fPIC $sqlite_defines -c "$bld/sqlite3.c" -o "$bld/sqlite3.o"
  mkdir -p "$prefix/lib" "$prefix/include"
  ar rcs "$prefix/lib/libsqlite3.a" "$bld/sqlite3.o"
  install -m 644 "$bld/sqlite3.h" "$prefix/include/"
  echo "$stamp_text" >"$prefix/sqlite3.stamp"
  echo "static sqlite3 ready in $prefix ($((SECONDS - start)) s)"
}

# OpenSSL's own Configure and make; only the static libraries and headers are installed, from
# a staging folder, since the paths built into the library are the system's.
build_openssl() {
  local version stamp_text src bld stage start=$SECONDS
  version="$(installed_source libssl-dev)"
  stamp_text="openssl $version ${openssl_options[*]} $cflags"
  if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] &&
    [ "$(cat "$prefix/openssl.stamp" 2>/dev/null)" = "$stamp_text" ]; then
    return
  fi
  src="$(fetch_source openssl "$version")"
  bld="$work/openssl-build"
  stage="$work/openssl-stage"
  rm -rf "$bld" "$stage" "${prefix:?}/lib/libssl.a" "$prefix/lib/libcrypto.a" "$prefix/include/openssl"
  mkdir -p "$bld"
  (cd "$bld" && CFLAGS="$cflags" "$src/Configure" "${openssl_options[@]}" >/dev/null)
  make -C "$bld" -s -j "$jobs" build_libs >/dev/null
  make -C "$bld" -s install_dev DESTDIR="$stage" >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp -a "$stage/usr/include/openssl" "$prefix/include/"
  cp "$stage/usr/lib/$multiarch/libssl.a" "$stage/usr/lib/$multiarch/libcrypto.a" "$prefix/lib/"
  rm -rf "$stage"
  echo "$stamp_text" >"$prefix/openssl.stamp"
  echo "static openssl ready in $prefix ($((SECONDS - start)) s)"
}

build_openssl
built_on="$(cat "$prefix/openssl.stamp")" build curl libcurl4-openssl-dev libcurl.a -- "${curl_options[@]}"
build simdjson libsimdjson-dev libsimdjson.a -- "${simdjson_options[@]}"
build_sqlite
