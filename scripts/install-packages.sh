#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing (as root).
#
#   scripts/install-packages.sh PACKAGE...
set -euo pipefail

need=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "$(basename "$0"): needs ${need[*]} (apt-get install ${need[*]})" >&2
  exit 2
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${need[@]}"
