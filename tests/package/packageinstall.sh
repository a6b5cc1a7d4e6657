#!/usr/bin/env bash
# packageinstall.sh BUILD VERSION DATADIR PROBEDIR
#
# Builds the Debian package from the build folder BUILD, installs it with apt-get as a user
# would, runs the installed programs from the installed places (the symbol listing of the
# installed demo firmware, a one-second headless capture of it on the virtual target, the
# window's start) and purges the package again, also when a step fails. Afterwards no file of
# the package is left. DATADIR and PROBEDIR are the install folders below the prefix of the
# program's data and of its probe libraries.
#
# Needs root, apt-get and dpkg-deb; without them it reports a skip (77), and fails under CI.
# A tenlarix package that someone installed on this machine is not touched: the test skips.
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$2"
datadir="/usr/$3"
probedir="/usr/$4"
skip=77
[ "${CI:-}" = "true" ] && skip=1

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "SKIP: building and installing the package needs root, apt-get and dpkg-deb"
    exit $skip
fi

# One run at a time on a machine: two would install and purge the same package under each
# other.
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/tenlarix-package-test.lock"
flock -w 900 9

# Present while the test's own install may be on the machine, so that a run cut short is
# cleaned up by the next one.
marker="$lockdir/tenlarix-package-test.installed"
# dpkg's state of the package: empty when dpkg never knew it, else "installed",
# "config-files", "not-installed" and so on.
state() {
    dpkg-query -W -f='${db:Status-Status}' tenlarix 2>/dev/null || true
}
installed() {
    [ "$(state)" = installed ]
}
purge() {
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 tenlarix
}
if [ -n "$(state)" ] && [ "$(state)" != not-installed ]; then
    if [ -e "$marker" ]; then
        echo "Purging the package a cut-short run left installed"
        purge
        rm -f "$marker"
    else
        echo "SKIP: a tenlarix package is installed on this machine; the test leaves it alone"
        exit $skip
    fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tenlarix-package.XXXXXX")"
# apt's download user reads the package file.
chmod 755 "$work"
cleanup() {
    local status=$?
    if [ -e "$marker" ]; then
        echo "Purging the package after a failed step"
        purge || status=1
        rm -f "$marker"
    fi
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "== [${SECONDS} s] $*"
}

step "cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack did not build the package"; }
deb_name="tenlarix_${version}_$(dpkg --print-architecture).deb"
deb="$work/cpack/$deb_name"
[ -f "$deb" ] || fail "no $deb_name: $(ls "$work/cpack")"
mv "$deb" "$work/"
deb="$work/$deb_name"

step "what the package declares"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Section
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
for p in gdb-multiarch libqt5core5a libqt5widgets5 libqcustomplot; do
    grep -q "$p" <<<"$depends" || fail "Depends lacks $p: $depends"
done
grep -q qemu-system-arm <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "qemu-system-arm not recommended"

dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $6 }' >"$work/contents"
for f in /usr/bin/tenlarix /usr/bin/tenlarix-cli "$probedir/libtenlarix_vtarget.so" \
    "$probedir/libtenlarix_gdblink.so" \
    "$datadir/Tenlarix.pdf" "$datadir/firmware/demo.elf" /usr/share/applications/tenlarix.desktop \
    /usr/share/icons/hicolor/64x64/apps/tenlarix.png /usr/share/man/man1/tenlarix.1.gz \
    /usr/share/man/man1/tenlarix-cli.1.gz; do
    grep -qx "$f" "$work/contents" || fail "the package lacks $f"
done
# Only what an installation needs: no test programs, benchmarks or fixtures.
if grep -E '/(test_|bench_|fixture_)' "$work/contents"; then
    fail "the package carries build-tree files"
fi

step "apt-get install ./$deb_name"
touch "$marker"
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 "./$deb_name") || fail "apt-get install failed"
installed || fail "the package is not installed after apt-get install"

# The installed programs run as root with a home of their own, so that their settings and log
# land where they can be checked and removed.
home="$work/home"
mkdir -p "$home"
run() {
    env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 "$@"
}
demo="$datadir/firmware/demo.elf"

step "tenlarix-cli --version / tenlarix --version"
for program in tenlarix-cli tenlarix; do
    line="$(run "/usr/bin/$program" --version)"
    echo "$line"
    [[ "$line" =~ ^$program\ $version( |$) ]] || fail "$program --version: $line"
done

step "tenlarix-cli symbols $demo"
run /usr/bin/tenlarix-cli symbols "$demo" >"$work/symbols.txt" || fail "symbols exited $?"
tail -n 1 "$work/symbols.txt"
grep -qE '(^|/)signals\.c:?$' "$work/symbols.txt" || fail "no signals.c in the tree"
grep -qE '^[1-9][0-9]* watchable variables$' "$work/symbols.txt" || fail "no variable count"

step "tenlarix-cli capture on the virtual target, 1 s"
# The link type comes from the settings file in the user's configuration folder.
mkdir -p "$home/.config/Tenlarix"
printf '[config]\nLinkType=qemu\nLinkSpeed=4000\n' >"$home/.config/Tenlarix/Tenlarix.ini"
run /usr/bin/tenlarix-cli capture "$demo" --device Cortex-M3 --var tickCount --var sineWave \
    --seconds 1 --out "$work/capture.csv" 2>"$work/capture.err" ||
    { cat "$work/capture.err"; fail "capture exited $?"; }
tail -n 4 "$work/capture.err"
rows=$(($(wc -l <"$work/capture.csv") - 1))
echo "$rows rows"
[ "$rows" -ge 100 ] || fail "a 1-second capture gave $rows rows"

step "the window's log goes to the user's state folder"
env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    /usr/bin/tenlarix &
window=$!
log="$home/.local/state/Tenlarix/Tenlarix.log"
for _ in $(seq 300); do
    grep -q "Tenlarix APP start" "$log" 2>/dev/null && break
    sleep 0.1
done
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
grep -q "Tenlarix APP start" "$log" || fail "no start line in $log"
for f in Tenlarix.log Tenlarix.ini; do
    [ ! -e "/usr/bin/$f" ] || fail "the installed program wrote /usr/bin/$f"
done

step "apt-get purge tenlarix"
purge
rm -f "$marker"
[ -z "$(state)" ] || [ "$(state)" = not-installed ] || fail "dpkg still knows the package: $(state)"
left=()
while read -r f; do
    [ -z "$f" ] || [ "${f%/}" != "$f" ] && continue
    [ -e "$f" ] || [ -L "$f" ] && left+=("$f")
done <"$work/contents"
for d in "$datadir" "$probedir"; do
    [ -e "$d" ] && left+=("$d")
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "package test passed: built, installed, ran and purged $deb_name"
