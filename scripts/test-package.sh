#!/usr/bin/env bash
# Checks what a user installs: `cmake --install` into an empty prefix, and the
# Debian package that `cpack -G DEB` builds, checked by lintian, installed with
# dpkg -i and removed with dpkg -r. Installs into /usr while it runs, so it
# wants root (or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

# cpack: dpkg-shlibdeps (dpkg-dev) and file; the man page checks: man-db and
# groff; and Debian's package checker, lintian.
scripts/install-deps.sh dpkg-dev file man-db groff-base lintian
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

fail() { echo "test-package: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The manual page renders without a single warning.
warnings=$(MANWIDTH=80 man --warnings -l man/tarnwick.1 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
warnings=$(groff -ww -z -man man/tarnwick.1 2>&1)
[ -z "$warnings" ] || fail "groff warnings: $warnings"

# Encrypts and decrypts a file with the given program and checks the round trip.
round_trip() {
  local tool=$1
  printf 'some text\n' >"$scratch/note.txt"
  [ "$("$tool" -e -p kd47mv "$scratch/note.txt")" = "encrypting file:'$scratch/note.txt' with password:kd47mv" ] ||
    fail "$tool: unexpected summary line"
  cmp -s "$scratch/note.txt" <(printf 'some text\n') && fail "$tool: file not encrypted"
  "$tool" -d -p kd47mv "$scratch/note.txt" >/dev/null
  cmp -s "$scratch/note.txt" <(printf 'some text\n') || fail "$tool: round trip changed the file"
}

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "== cmake --install into an empty prefix"
prefix="$scratch/prefix"
mkdir "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./bin/tarnwick ./share/bash-completion/completions/tarnwick ./share/doc/tarnwick/changelog.Debian.gz \
./share/doc/tarnwick/copyright ./share/man/man1/tarnwick.1.gz "
[ "$installed" = "$expected" ] || fail "installed files: $installed"
round_trip "$prefix/bin/tarnwick"
MANPATH="$prefix/share/man" man -w tarnwick | grep -qx "$prefix/share/man/man1/tarnwick.1.gz" ||
  fail "man does not find the page under the prefix"
# Compressed as Debian wants: gzip -9n, so no name or time stamp inside.
for pair in man/tarnwick.1=share/man/man1/tarnwick.1.gz packaging/debian/changelog=share/doc/tarnwick/changelog.Debian.gz; do
  gzip -9n -c "${pair%%=*}" | cmp -s - "$prefix/${pair#*=}" || fail "${pair#*=} is not ${pair%%=*} under gzip -9n"
done
bash tests/completion_test.sh "$prefix/share/bash-completion/completions/tarnwick" >/dev/null ||
  fail "the installed bash completion fails its test"

echo "== Debian package"
rm -f "$build"/tarnwick_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tarnwick_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Maintainer
[ "$(dpkg-deb --field "$deb" Recommends)" = bash-completion ] || fail "the package does not recommend bash-completion"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort | tr '\n' ' ')
expected="./usr/bin/tarnwick ./usr/share/bash-completion/completions/tarnwick \
./usr/share/doc/tarnwick/changelog.Debian.gz ./usr/share/doc/tarnwick/copyright \
./usr/share/lintian/overrides/tarnwick ./usr/share/man/man1/tarnwick.1.gz "
[ "$files" = "$expected" ] || fail "package files: $files"

# No lintian error or warning; the package's own overrides (each with its
# reason) are in packaging/debian/lintian-overrides. Informational tags are shown.
echo "== lintian"
status=0
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (above)"

if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed'; then
  fail "a tarnwick package is installed already; remove it first (dpkg -r tarnwick)"
fi
$sudo dpkg -i "$deb" >/dev/null
trap '$sudo dpkg -r tarnwick >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
[ -x /usr/bin/tarnwick ] || fail "/usr/bin/tarnwick missing after dpkg -i"
bash -c 'source /usr/share/bash-completion/completions/tarnwick && complete -p tarnwick' >/dev/null ||
  fail "the installed bash completion does not load"
round_trip /usr/bin/tarnwick
# The program and its package carry the one version the build defines (the
# package's after the Debian revision's dash aside).
version=$(dpkg-deb --field "$deb" Version)
version=${version%-*}
[ "$(/usr/bin/tarnwick --version | head -n 1)" = "tarnwick $version" ] ||
  fail "tarnwick --version says '$(/usr/bin/tarnwick --version | head -n 1)', the package $version"
grep -q "^\.TH .*\"tarnwick $version\"" man/tarnwick.1 || fail "the man page's title line names another version"
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  # Minimal images tell dpkg to drop every manual page; the package holds it all the same.
  echo "dpkg here excludes /usr/share/man: the installed man page is not checked"
else
  # The package's own page, whatever else is installed (a copy under
  # /usr/local from the quick start, say, which man would find first).
  page=/usr/share/man/man1/tarnwick.1.gz
  dpkg -L tarnwick | grep -qx "$page" || fail "the package does not list $page"
  [ -f "$page" ] || fail "$page missing after dpkg -i"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "installed man page warnings: $warnings"
fi

$sudo dpkg -r tarnwick >/dev/null
for f in /usr/bin/tarnwick /usr/share/man/man1/tarnwick.1.gz /usr/share/bash-completion/completions/tarnwick \
  /usr/share/doc/tarnwick/copyright; do
  [ ! -e "$f" ] || fail "$f left after dpkg -r"
done
dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed' &&
  fail "dpkg still lists tarnwick as installed"
echo "package installs, runs, shows its man page and removes cleanly"
