#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where neither a system libubus nor the snapshots are found, the test
# command builds everything else and says in one line how to get the bus
# bridge; with KEMI_REQUIRE_UBUS=1 (CI) that is a failure.
#   bus_decision_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "bus_decision_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -e /usr/include/libubus.h ] && { echo "bus_decision_test: skipped, this system has a libubus"; exit 0; }
decide() {
  env -u KEMI_REQUIRE_UBUS KEMI_THIRD_PARTY="$work/none" KEMI_UBUS_ROOT="$work/root" "$@" \
    bash -c "source '$source/scripts/common.sh'; kemi_ubus_decide" > "$work/out" 2> "$work/err"
}
status=0
decide || status=$?
[ "$status" = 1 ] || fail "no bus: status $status, not 1"
[ "$(wc -l < "$work/err")" = 1 ] || fail "not one line: $(cat "$work/err")"
grep -q "the bus bridge is not built" "$work/err" && grep -q "KEMI_THIRD_PARTY=$work/none" "$work/err" \
  && grep -q "the system's libubus" "$work/err" || fail "the line: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "a prefix printed: $(cat "$work/out")"
status=0
decide KEMI_REQUIRE_UBUS=1 || status=$?
[ "$status" = 2 ] || fail "no bus, KEMI_REQUIRE_UBUS=1: status $status, not 2"
grep -q 'KEMI_REQUIRE_UBUS=1' "$work/err" || fail "the required line: $(cat "$work/err")"
grep -q 'KEMI_REQUIRE_UBUS=1' "$source/.ci/run" || fail "CI does not require the bus bridge"
echo "bus_decision_test: passed"
