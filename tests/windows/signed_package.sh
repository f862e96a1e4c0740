#!/usr/bin/env bash
# signed_package.sh OUT: builds the Windows release files the way a release is built when it is
# given a certificate, with a throwaway certificate authority made here, and without a collector
# (the package that serves every organisation), into OUT/build/package; checks that every file
# carries a signature that verifies against that authority and that a changed byte breaks it.
# The Wine tests of that package need it (a CTest fixture). No time-stamp server: none is
# reachable from here, and the build must sign without one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
ca="$out/ca"
rm -rf "$ca"
mkdir -p "$ca"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The authority and a code-signing certificate it issues.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tresnel Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Tresnel Test Signer" \
  -keyout "$ca/signer.key" -out "$ca/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$ca/signer.ext"
openssl x509 -req -in "$ca/signer.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -days 2 -extfile "$ca/signer.ext" -out "$ca/signer.pem" 2>/dev/null

# The release build: the same preset as `make windows`, in a folder of its own.
build="$out/build"
log="$out/build.log"
env -u TNA_COLLECTOR_URL -u TNA_COLLECTOR_TOKEN -u TNA_SIGN_TIMESTAMP -u TNA_SIGN_KEY_PASS \
  TNA_SIGN_CERT="$ca/signer.pem" TNA_SIGN_KEY="$ca/signer.key" \
  cmake --preset windows -S "$root" -B "$build" >"$log" 2>&1 || { cat "$log"; fail "configure"; }
grep -q "Windows files: signed with $ca/signer.pem" "$log" || fail "the configure step does not say it signs"
grep -q "tna-setup.exe: no default collector" "$log" || fail "the package names a collector"
cmake --build "$build" --target tna_windows_package -j "${TNA_JOBS:-4}" >>"$log" 2>&1 ||
  { tail -50 "$log"; fail "build"; }

pkg="$build/package"
msi="$pkg/tna-setup-$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt").msi"
for f in "$pkg/tna.exe" "$pkg/tnaw.exe" "$pkg/tna-setup.exe" "$msi" \
         "$build/cmd/windows-installer/embedded/tna.exe" "$build/cmd/windows-installer/embedded/tnaw.exe"; do
  [ -f "$f" ] || fail "$f was not built"
  grep -q "^signed: $(basename "$f")\$" "$log" || fail "the build does not say it signed $(basename "$f")"
  v=$(osslsigncode verify -CAfile "$ca/ca.pem" -in "$f" 2>&1) || { echo "$v"; fail "$f does not verify"; }
  grep -q "Signature verification: ok" <<<"$v" || { echo "$v"; fail "$f: no good signature"; }
  grep -q "Tresnel Test Signer" <<<"$v" || { echo "$v"; fail "$f: not signed by the test signer"; }
done
# The installer carries the signed programs, not the ones the linker wrote.
cmp -s "$pkg/tna.exe" "$build/tna.exe" && fail "package/tna.exe is the unsigned program"

# A byte changed after signing breaks the signature.
cp "$pkg/tna.exe" "$ca/tampered.exe"
printf '\x90' | dd of="$ca/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -CAfile "$ca/ca.pem" -in "$ca/tampered.exe" >/dev/null 2>&1 &&
  fail "a changed program still verifies"
# Another authority's trust does not take it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Other CA" \
  -keyout "$ca/other.key" -out "$ca/other.pem" 2>/dev/null
osslsigncode verify -CAfile "$ca/other.pem" -in "$pkg/tna-setup.exe" >/dev/null 2>&1 &&
  fail "the installer verifies against an authority that did not sign it"

# The unsigned build says so and signs nothing.
if grep -qx unsigned "$root/build/windows/signing.txt" 2>/dev/null; then
  osslsigncode verify -in "$root/build/windows/package/tna-setup.exe" >/dev/null 2>&1 &&
    fail "the unsigned build's installer carries a signature"
fi
echo "signed package in $pkg: every file verifies"
