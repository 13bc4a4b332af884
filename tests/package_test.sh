#!/usr/bin/env bash
# The install and the package as a user meets them: `cmake --install --strip`
# gives the stripped programs, the archiver's names and the manual pages and
# nothing else; the .deb unpacked into a scratch root runs from there.
# usage: package_test.sh BUILD_DIR SOURCE_DIR install|deb|man
set -euo pipefail
build=$1 source=$2 what=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected_files() {  # $1: prefix inside the scratch root
  printf '%s\n' "$1/bin/zelkor" "$1/libexec/zelkor/command" "$1/libexec/zelkor/zkarc" \
    "$1/share/man/man1/zelkor.1" "$1/share/man/man1/zkarc.1" \
    $(for n in LHarc pak pkpak pkunpak pkunzip pkzip; do echo "$1/libexec/zelkor/$n"; done) | sort
}

check_stripped() {
  for program in "$@"; do
    readelf -S "$program" | grep -q '\.symtab' && fail "$program is not stripped"
  done
  return 0
}

# A pkzip/pkunzip round trip with the programs under $1, outside any session.
round_trip() {
  local libexec=$1 work="$scratch/work"
  mkdir -p "$work/home" "$work/in" "$work/out"
  head -c 200000 /dev/urandom > "$work/in/DATA.BIN"
  echo "hello" > "$work/in/HELLO.TXT"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  unset ZK_DOS_SESSION
  (cd "$work/in" && timeout 60 setsid "$libexec/pkzip" ROUND.ZIP DATA.BIN HELLO.TXT </dev/null) >/dev/null ||
    fail "pkzip"
  (cd "$work/in" && timeout 60 setsid "$libexec/pkunzip" ROUND.ZIP ..\\OUT\\ </dev/null) >/dev/null ||
    fail "pkunzip"
  cmp "$work/in/DATA.BIN" "$work/out/DATA.BIN" && cmp "$work/in/HELLO.TXT" "$work/out/HELLO.TXT" ||
    fail "the round trip changed a file"
}

case $what in
  install)
    cmake --install "$build" --prefix "$scratch/p" --strip >/dev/null
    diff <(expected_files "$scratch/p") <(find "$scratch/p" \( -type f -o -type l \) | sort) ||
      fail "installed files differ from the programs, links and manual pages"
    for n in LHarc pak pkpak pkunpak pkunzip pkzip; do
      [ "$(readlink "$scratch/p/libexec/zelkor/$n")" = zkarc ] || fail "$n is not a link to zkarc"
    done
    check_stripped "$scratch/p/bin/zelkor" "$scratch/p/libexec/zelkor/command" "$scratch/p/libexec/zelkor/zkarc"
    # Any prefix: the front end finds its interpreter from its own place.
    "$scratch/p/bin/zelkor" --version | grep -q '^zelkor 3\.0\.' || fail "zelkor --version"
    round_trip "$scratch/p/libexec/zelkor"
    ;;
  deb)
    (cd "$scratch" && timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >/dev/null) ||
      fail "cpack"
    deb=$(ls "$scratch"/deb/*.deb)
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies from dpkg-shlibdeps"
    # zkarc loads libzip, liblzma and nettle when first needed, out of dpkg-shlibdeps' sight.
    for lib in libzip liblzma libnettle; do
      dpkg-deb -f "$deb" Depends | grep -Eq "(^|, )$lib[0-9]+" || fail "no dependency on $lib"
    done
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' && fail "files outside /usr"
    dpkg-deb -x "$deb" "$scratch/root"
    # What Debian asks of every package: the copyright, a changelog,
    # compressed manual pages that are the project's own.
    doc="$scratch/root/usr/share/doc/zelkor"
    cmp -s "$doc/copyright" "$source/LICENSE" || fail "no copyright file"
    zcat "$doc/changelog.gz" | head -1 | grep -q '^zelkor (3\.0\.[0-9]*) ' || fail "no changelog"
    for page in zelkor zkarc; do
      zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | cmp -s - "$source/man/$page.1" ||
        fail "manual page $page.1.gz"
    done
    check_stripped "$scratch/root/usr/bin/zelkor" "$scratch/root/usr/libexec/zelkor/zkarc"
    "$scratch/root/usr/bin/zelkor" --version | grep -q '^zelkor 3\.0\.' || fail "zelkor --version from the package"
    round_trip "$scratch/root/usr/libexec/zelkor"
    ;;
  man)
    for page in "$source"/man/*.1; do
      out=$(groff -ww -z -man "$page" 2>&1) || fail "groff on $page"
      [ -z "$out" ] || fail "$page: $out"
      out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) || fail "man -l $page"
      [ -z "$out" ] || fail "$page: $out"
    done
    ;;
esac
echo ok
