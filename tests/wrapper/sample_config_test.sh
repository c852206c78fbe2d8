#!/usr/bin/env bash
# The sample configuration shipped in docs/ loads: the wrapper beside it answers with its
# usage text, not with the configuration error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run="$here/../../scripts/testbed/wine-run"
dir="$KVD_BUILD_DIR/sample-config-test"
rm -rf "$dir"
mkdir -p "$dir"
cp "$KVD_BUILD_DIR/bin/VelmoraServiceWrapper.exe" "$dir/SampleSvc.exe"
cp "$here/../../docs/sample/VelmoraServiceWrapper.xml" "$dir/SampleSvc.xml"
set +e
out=$("$run" "$dir/SampleSvc.exe" '?' 2>&1 | tr -d '\r')
set -e
rm -rf "$dir"
if ! printf '%s\n' "$out" | grep -q 'SampleSvc.exe command'; then
  printf 'FAIL: the sample configuration does not load:\n%s\n' "$out" >&2
  exit 1
fi
echo "sample configuration loads"
