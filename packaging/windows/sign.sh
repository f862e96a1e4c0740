#!/usr/bin/env bash
# sign.sh IN OUT: writes OUT, IN signed with Authenticode (a PE program or an MSI package), or
# an unsigned copy when TNA_SIGN_CERT and TNA_SIGN_KEY are not set (signing.cmake).
set -euo pipefail
in="$1" out="$2"
mkdir -p "$(dirname "$out")"
tmp="$out.signing"
rm -f "$tmp"
if [ -z "${TNA_SIGN_CERT:-}" ] || [ -z "${TNA_SIGN_KEY:-}" ]; then
  cp "$in" "$tmp"
  mv -f "$tmp" "$out"
  echo "unsigned: $(basename "$out") (set TNA_SIGN_CERT and TNA_SIGN_KEY to sign)"
  exit 0
fi
args=(sign -certs "$TNA_SIGN_CERT" -key "$TNA_SIGN_KEY" -h sha256
      -n "Tresnel Network Agent" -i "https://tresnel.com/")
[ -n "${TNA_SIGN_KEY_PASS:-}" ] && args+=(-readpass "$TNA_SIGN_KEY_PASS")
[ -n "${TNA_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$TNA_SIGN_TIMESTAMP")
# Its progress lines go to the build's log only when it fails.
if ! log=$(osslsigncode "${args[@]}" -in "$in" -out "$tmp" 2>&1); then
  rm -f "$tmp"
  echo "signing $in failed: $log" >&2
  exit 1
fi
mv -f "$tmp" "$out"
echo "signed: $(basename "$out")"
