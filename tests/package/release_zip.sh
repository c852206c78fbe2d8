#!/usr/bin/env bash
# release_zip.sh PRODUCT.msi MSXML6.msi OUT
# Makes the release zip with scripts/package from these packages into OUT, unpacks it to
# OUT/unzipped (test_package_release runs its bootstrapper from there) and checks what an
# administrator gets: the readme, the list of packages, stripped programs linked terminal-server
# and large-address aware, the same programs as another build of this commit, and that
# scripts/package refuses what is not a release.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
product=$1 msxml=$2 out=$3
failed=0
fail() { echo "release_zip: FAILED: $*" >&2; failed=1; }

# Refusals come before any build: no way given, a half-given release, a file that is not an
# installer database (text, and a compound file of another kind).
rm -rf "$out"
mkdir -p "$out"
refused() {  # refused PATTERN ARGS...: exit code 2 and a message matching PATTERN
  local pattern=$1 rc=0 err
  shift
  err=$("$root/scripts/package" "$@" --out "$out/refused" 2>&1 >/dev/null) || rc=$?
  [ "$rc" = 2 ] || fail "scripts/package $* exited $rc, not 2"
  grep -qE -- "$pattern" <<<"$err" || fail "scripts/package $*: no \"$pattern\" in: $err"
  [ ! -e "$out/refused" ] || fail "scripts/package $* made $out/refused"
}
refused '--product FILE --msxml FILE.*--demo'
refused 'both packages' --product "$product"
refused 'not a Windows Installer database' --product "$root/README.md" --msxml "$msxml"
{ printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'; head -c 4088 /dev/zero; } >"$out/other.cfb"
refused 'not a Windows Installer database' --product "$product" --msxml "$out/other.cfb"
refused 'no such readable file' --product "$product" --msxml "$out/missing.msi"

epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
SOURCE_DATE_EPOCH=$epoch "$root/scripts/package" --product "$product" --msxml "$msxml" --out "$out"
version=$(sed -n 's/.*VALUE "ProductVersion", "\([0-9.]*\)".*/\1/p' "$root/setup/res/version.rc2")
name="KorvathVelmoraDarvello-$version"
[ -f "$out/$name.zip" ] || { fail "no $out/$name.zip"; exit 1; }
mkdir "$out/unzip"
(cd "$out/unzip" && unzip -q "../$name.zip")
[ "$(ls "$out/unzip")" = "$name" ] || fail "the zip holds more than the folder $name"
mv "$out/unzip/$name" "$out/unzipped"
z="$out/unzipped"

for f in KorvathVelmoraDarvelloSetup.exe VelmoraServiceWrapper.exe README.md PACKAGES.txt \
         docs/README.md docs/setup.md docs/wrapper.md docs/sample/VelmoraServiceWrapper.xml; do
  [ -f "$z/$f" ] || fail "the zip has no $f"
done
cmp -s "$z/README.md" "$root/release/README.md" || fail "README.md is not the administrators' readme"
grep -q 'scripts/test' "$z/README.md" && fail "README.md speaks of the developers' scripts"
packages=$(tr -d '\r' <"$z/PACKAGES.txt")
grep -q DEMO <<<"$packages" && fail "PACKAGES.txt calls the release a demo"
for want in '{AD799989-A667-4065-A166-10A47A9BD6BC}' '{E7295D4C-3A3D-48CC-8145-6C67FC8B9E7E}' \
            "$(sha256sum "$product" | cut -d' ' -f1)" "$(sha256sum "$msxml" | cut -d' ' -f1)"; do
  grep -qF -- "$want" <<<"$packages" || fail "PACKAGES.txt does not name $want"
done

for exe in KorvathVelmoraDarvelloSetup.exe VelmoraServiceWrapper.exe; do
  header=$(i686-w64-mingw32-objdump -p "$z/$exe")
  grep -q 'large address aware' <<<"$header" || fail "$exe is not large-address aware"
  grep -q 'TERMINAL_SERVICE_AWARE' <<<"$header" || fail "$exe is not terminal-server aware"
  [ -z "$(i686-w64-mingw32-nm "$z/$exe" 2>/dev/null)" ] || fail "$exe in the zip has symbols"
  [ -n "$(i686-w64-mingw32-nm "$out/$name-symbols/$exe" 2>/dev/null)" ] ||
    fail "$name-symbols/$exe beside the zip has no symbols"
done
# The wrapper carries no package: this test's own build of the commit, stripped with the
# same time, must give the zip's bytes.
if [ -n "${KVD_BUILD_DIR:-}" ] && [ -f "$KVD_BUILD_DIR/bin/VelmoraServiceWrapper.exe" ]; then
  SOURCE_DATE_EPOCH=$epoch i686-w64-mingw32-strip -o "$out/wrapper-other-build.exe" \
    "$KVD_BUILD_DIR/bin/VelmoraServiceWrapper.exe"
  cmp -s "$out/wrapper-other-build.exe" "$z/VelmoraServiceWrapper.exe" ||
    fail "the zip's wrapper differs from the one of $KVD_BUILD_DIR (stripped alike)"
fi

[ "$failed" = 0 ] && echo "release_zip: $out/$name.zip checked"
exit "$failed"
