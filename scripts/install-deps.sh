#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
#   install-deps.sh           everything: the tool, the tests, EDK II, the firmware runs
#   install-deps.sh --light   the tool alone: boardinfo, the driver image, the sample
set -euo pipefail

# What `cmake -DORV_TOOL_ONLY=ON` builds: boardinfo, the images and the sample.
light=(
  cmake ninja-build g++ clang lld               # host build, image build (clang + lld-link)
  liblzma-dev libbrotli-dev                     # LZMA and Brotli sections in firmware volumes
  libseccomp-dev                                # confinement of the image in host runs
  libcli11-dev nlohmann-json3-dev               # boardinfo's command line and JSON
  python3 xz-utils                              # shared-facts headers; the image's size report
  acpica-tools                                  # iasl, the sample's DSDT
)

# Added for the tests, fuzzing, benchmarks, EDK II and the firmware runs.
full=(
  llvm                                          # llvm-readobj, which the image tests read headers with
  googletest libgtest-dev libbenchmark-dev      # unit tests and benchmarks
  libclang-rt-14-dev valgrind                   # sanitizers, libFuzzer, instruction counts
  brotli pkg-config                             # the Brotli encoder the decoder's tests check against, its version
  qemu-system-x86 ovmf                          # real firmware runs
  ovmf-ia32 qemu-efi-aarch64                    # firmware the x64 driver is never dispatched on; AAVMF for the volume benchmark
  uefitool-cli                                  # independent volume parser for the tests
  nasm uuid-dev dpkg-dev                        # EDK II BaseTools, OVMF, apt-get source; dpkg-shlibdeps
  groff-base man-db lintian                     # the man pages rendered and the package checked in the install tests
  python3-jsonschema                            # every JSON the tests read, checked against the schema
  chromium                                      # the flash map's browser test (headless)
)

case ${1:-} in
  --light) packages=("${light[@]}") ;;
  "") packages=("${light[@]}" "${full[@]}") ;;
  *) echo "usage: install-deps.sh [--light]" >&2; exit 2 ;;
esac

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
