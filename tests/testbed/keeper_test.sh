#!/usr/bin/env bash
# A service started by one Wine invocation is still running for the next ones
# (the keeper holds the prefix open), and the display can be photographed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run="$here/../../scripts/testbed/wine-run"
tool="$KVD_BUILD_DIR/bin/tests/kvd_test_service.exe"
name=KvdKeeperService
fail() { echo "FAIL: $*" >&2; exit 1; }

"$run" "$tool" stop "$name" >/dev/null 2>&1 || true
"$run" "$tool" delete "$name" >/dev/null 2>&1 || true
"$run" "$tool" create "$name" || fail "create"
"$run" "$tool" start "$name" || fail "start"
sleep 2
state=$("$run" "$tool" state "$name" | tr -d '\r')
[ "$state" = 4 ] || fail "expected RUNNING (4) in a later invocation, got '$state'"
"$run" "$tool" stop "$name" || fail "stop"
for _ in $(seq 1 40); do
  state=$("$run" "$tool" state "$name" | tr -d '\r')
  [ "$state" = 1 ] && break
  sleep 0.5
done
[ "$state" = 1 ] || fail "expected STOPPED (1), got '$state'"
"$run" "$tool" delete "$name" || fail "delete"

# A window on the testbed display shows up in a screenshot.
"$run" "$KVD_BUILD_DIR/bin/tests/gui_probe.exe" "screenshot probe" &
probe=$!
# The probe holds this test's output open: it ends however the screenshot goes.
end_probe() { kill "$probe" 2>/dev/null || true; wait "$probe" 2>/dev/null || true; }
trap end_probe EXIT
shot="$KVD_BUILD_DIR/testbed-shot.png"
# A window was drawn: the picture is not one flat colour. The probe may take a while to
# show its window on a loaded machine.
colours=1
for _ in $(seq 1 20); do
  sleep 1
  "$here/../../scripts/testbed/screenshot" "$KVD_BUILD_DIR" "$shot" || fail "screenshot"
  colours=$(convert "$shot" -format '%k' info:)
  [ "$colours" -gt 1 ] && break
done
end_probe
size=$(identify -format '%wx%h' "$shot")
[ "$size" = 1280x1024 ] || fail "screenshot is $size"
[ "$colours" -gt 1 ] || fail "screenshot is blank"
echo "keeper and screenshot: ok"
