# Sourced by the scripts that fetch Debian packages for the build: a private apt
# configuration, so the system's apt state is left as it was.
#
#   debian_apt_config ROOT [SUITE]
#
# writes ROOT/sources.list and ROOT/sources.list.d/ from the system's own
# Debian entries (/etc/apt/sources.list, /etc/apt/sources.list.d/*.sources and
# *.list), each with both binary and source types, and with the system's
# release name replaced by SUITE (default: the system's own, so "trixie" beside
# a bookworm system gives trixie, trixie-updates and trixie-security). Entries
# that do not name the system's release are left out. It sets APT_OPTS to the
# options that make apt-get and apt-cache use that configuration, and runs
# apt-get update there.

debian_apt_config() {
  local root=$1 system suite f
  system=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$system" ] || { echo "debian-apt: no VERSION_CODENAME in /etc/os-release" >&2; return 2; }
  suite=${2:-$system}
  rm -rf "$root"
  mkdir -p "$root/sources.list.d" "$root/lists/partial" "$root/cache/archives/partial"
  : > "$root/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -nE "/^deb(-src)?[[:space:]].*[[:space:]]$system([-[:alnum:]]*)?[[:space:]]/{
      s/^deb(-src)?([[:space:]])/deb\2/; s/([[:space:]])$system/\1$suite/; p; s/^deb/deb-src/; p }" \
      /etc/apt/sources.list | sort -u > "$root/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE "/^deb(-src)?[[:space:]].*[[:space:]]$system([-[:alnum:]]*)?[[:space:]]/{
      s/^deb(-src)?([[:space:]])/deb\2/; s/([[:space:]])$system/\1$suite/; p; s/^deb/deb-src/; p }" \
      "$f" | sort -u > "$root/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822: keep the stanzas whose Suites name the system's release.
    awk -v sys="$system" -v suite="$suite" '
      function flush() {
        if (keep && n) { for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; keep = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { lines[++n] = "Types: deb deb-src"; next }
      /^Suites:/ {
        out = "Suites:"
        for (i = 2; i <= NF; i++) {
          s = $i
          if (s == sys || index(s, sys "-") == 1) { keep = 1; s = suite substr(s, length(sys) + 1) }
          out = out " " s
        }
        lines[++n] = out; next
      }
      { lines[++n] = $0 }
      END { flush() }' "$f" > "$root/sources.list.d/$(basename "$f")"
  done
  APT_OPTS=(-o Dir::Etc::sourcelist="$root/sources.list" -o Dir::Etc::sourceparts="$root/sources.list.d"
            -o Dir::State::Lists="$root/lists" -o Dir::Cache="$root/cache" -o APT::Sandbox::User=root)
  apt-get "${APT_OPTS[@]}" update -qq >&2
}
