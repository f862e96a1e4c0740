#!/usr/bin/env bash
# winget.sh MSI VERSION OUT_DIR: the winget manifest of the MSI package (multi-file form,
# schema 1.6.0), ready to submit: OUT_DIR/Tresnel.NetworkAgent.yaml, .installer.yaml and
# .locale.en-US.yaml. The installer's address is TNA_RELEASE_URL (where the release's files are
# published) followed by the MSI's file name.
set -euo pipefail
msi="$1" version="$2" out="$3"
base="${TNA_RELEASE_URL:-https://tresnel.com/downloads/agent/$version}"
id=Tresnel.NetworkAgent
schema=1.6.0
sha256=$(sha256sum "$msi" | cut -d' ' -f1 | tr a-f A-F)
# msiinfo writes CR LF line ends.
property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v p="$1" '$1 == p { print $2 }'; }
product_code=$(property ProductCode)
upgrade_code=$(property UpgradeCode)
[ -n "$product_code" ] || { echo "winget.sh: no ProductCode in $msi" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.yaml

cat >"$out/$id.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.version.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
DefaultLocale: en-US
ManifestType: version
ManifestVersion: $schema
YAML

cat >"$out/$id.installer.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.installer.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
InstallerType: msi
Scope: user
InstallModes:
  - interactive
  - silent
  - silentWithProgress
UpgradeBehavior: install
Installers:
  - Architecture: x64
    InstallerUrl: ${base%/}/$(basename "$msi")
    InstallerSha256: $sha256
    ProductCode: '$product_code'
    AppsAndFeaturesEntries:
      - DisplayName: Tresnel Network Agent
        Publisher: Tresnel
        ProductCode: '$product_code'
        UpgradeCode: '${upgrade_code^^}'
ManifestType: installer
ManifestVersion: $schema
YAML

cat >"$out/$id.locale.en-US.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.defaultLocale.$schema.schema.json
PackageIdentifier: $id
PackageVersion: $version
PackageLocale: en-US
Publisher: Tresnel
PublisherUrl: https://tresnel.com/
PackageName: Tresnel Network Agent
PackageUrl: https://tresnel.com/
License: Proprietary
ShortDescription: Network-quality monitoring agent that reports to your organisation's collector.
Description: |-
  Measures the network quality of this PC (ping, DNS, HTTP, TCP and download speed), reports it
  to the organisation's collector and shows a local dashboard. Installed for the current user,
  started at every logon.
Tags:
  - monitoring
  - network
ManifestType: defaultLocale
ManifestVersion: $schema
YAML
echo "winget manifest: $out"
