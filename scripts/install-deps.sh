#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm          # host build, image build (clang + lld-link)
  googletest libgtest-dev libbenchmark-dev      # unit tests and benchmarks
  libclang-rt-14-dev valgrind                   # sanitizers, libFuzzer, instruction counts
  liblzma-dev                                   # LZMA sections in firmware volumes
  libbrotli-dev brotli pkg-config               # Brotli sections, the encoder their tests check against, its version
  qemu-system-x86 ovmf                          # real firmware runs
  ovmf-ia32 qemu-efi-aarch64                    # firmware the x64 driver is never dispatched on; AAVMF for the volume benchmark
  uefitool-cli                                  # independent volume parser for the tests
  python3 xz-utils                              # firmware-test runners, LZMA fixtures
  python3-jsonschema                            # every JSON the tests read, checked against the schema
  libseccomp-dev                                # confinement of the image in host runs
  libcli11-dev nlohmann-json3-dev               # boardinfo's command line and JSON
  nasm acpica-tools uuid-dev dpkg-dev           # EDK II BaseTools, OVMF, apt-get source; iasl, dpkg-shlibdeps
  groff-base man-db                             # the man pages rendered in the install test
  chromium                                      # the flash map's browser test (headless)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "error: missing packages (${missing[*]}) and no root or sudo to install them" >&2
  exit 2
fi
