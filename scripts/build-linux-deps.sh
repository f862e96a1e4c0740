#!/usr/bin/env bash
# Builds a small static libcurl for the Linux agent from Debian's own source package, into
# build/linux-deps: HTTP and HTTPS only, OpenSSL, IPv6, the threaded resolver, proxies from
# the environment; no other protocol and no optional library. Debian's shared libcurl drags
# in a dozen libraries (GnuTLS through librtmp, Kerberos, LDAP, SSH, IDN, HTTP/2, ...) whose
# pages alone are several MiB of the agent's resident memory.
# Skips the build when the same configuration is already built; safe to run concurrently.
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
)

"$root/scripts/setup-debian.sh"
mkdir -p "$prefix" "$work"

# The source of the curl Debian has installed here: when a security update reaches the system's
# libcurl, the static one is rebuilt from the same fixed source.
version="$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev)"
version="${version#*:}"
stamp_text="curl $version ${curl_options[*]} $cflags"

# One build at a time: several build folders may configure at once.
exec 9>"$prefix/.lock"
flock 9

if [ -f "$prefix/lib/libcurl.a" ] && [ "$(cat "$prefix/curl.stamp" 2>/dev/null)" = "$stamp_text" ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# ensure_deb_src: deb-src entries for the suite this machine uses.
. "$root/scripts/deb-src.sh"

# Unpacks Debian's source of curl $version under $work (patches applied) and prints its folder.
fetch_curl_source() {
  if [ ! -f "$work/curl_$version.dsc" ]; then
    rm -rf "$work"/curl-[0-9]* "$work"/curl_*
    ensure_deb_src >&2
    (cd "$work" && apt-get source -q "curl=$version" >&2) || {
      # A stale package list may not know that version yet.
      $sudo apt-get -o DPkg::Lock::Timeout=900 update -q >&2
      (cd "$work" && apt-get source -q "curl=$version" >&2)
    }
  fi
  find "$work" -maxdepth 1 -type d -name "curl-[0-9]*" | sort | tail -n 1
}

start=$SECONDS
src="$(fetch_curl_source)"
rm -rf "$work/curl-build" "$prefix/lib/libcurl.a" "$prefix/include/curl"
cmake -S "$src" -B "$work/curl-build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "${curl_options[@]}"
cmake --build "$work/curl-build" -j "$jobs"
cmake --install "$work/curl-build"
echo "$stamp_text" >"$prefix/curl.stamp"
echo "static libcurl ready in $prefix ($((SECONDS - start)) s)"
