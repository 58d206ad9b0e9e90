#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any are missing; packages
# named as arguments are added to the list.
# As root it runs apt-get itself; otherwise it prints the one command to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config python3
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  libgtest-dev libgmock-dev
  libunicorn-dev libelf-dev libdw-dev libcli11-dev libvterm-dev libyaml-cpp-dev libncurses-dev libgoogle-perftools-dev libboost-dev
  clang libclang-rt-14-dev
  gdb-multiarch sigrok-cli socat picocom tmux openocd chromium valgrind lcov
)
# The board page's npm packages: Node.js with npm as the machine has it, or else Debian's.
command -v npm >/dev/null || packages+=(nodejs npm)
# Extra packages a caller needs beyond the build and the tests (e.g. qemu-system-arm for the bench).
packages+=("$@")

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Missing Debian packages: ${missing[*]}" >&2
if [[ $(id -u) -ne 0 ]]; then
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
