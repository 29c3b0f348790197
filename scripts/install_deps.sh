#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root; otherwise names
# the missing ones and fails.
set -euo pipefail

packages=(cmake g++ make libgtest-dev nlohmann-json3-dev ncurses-bin ncurses-term libxml2-utils)
# race_soak --perturb sched builds its seccomp filter with libseccomp.
packages+=(libseccomp-dev)
# race_soak names the CLI and the race executable by their SHA-256, through libcrypto.
packages+=(libssl-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(clang libclang-rt-dev clang-tidy)
  # taskset runs the executables on fewer processors.
  packages+=(util-linux)
  # race_soak's picture is checked by rendering it and reading the pixels back.
  packages+=(librsvg2-bin libpng-dev)
  # race_soak's tests hunt a script CLI, written as a new user would, run by /usr/bin/python3.
  packages+=(python3)
  # The Windows build and its test run: MinGW-w64, GoogleTest's sources to build for it, Wine.
  packages+=(g++-mingw-w64-x86-64-posix googletest wine wine64)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
