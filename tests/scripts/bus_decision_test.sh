#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bus bridge's platform comes from KEMI_PLATFORM_PREFIX: without it the
# test command builds everything else and says in one line what it skipped;
# a prefix missing a file the bridge needs is an error that names the file.
#   bus_decision_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "bus_decision_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
decide() {
  env -u KEMI_PLATFORM_PREFIX "$@" \
    bash -c "source '$source/scripts/common.sh'; kemi_platform_decide" > "$work/out" 2> "$work/err"
}
status=0
decide || status=$?
[ "$status" = 1 ] || fail "no prefix: status $status, not 1"
[ "$(wc -l < "$work/err")" = 1 ] || fail "not one line: $(cat "$work/err")"
grep -q "KEMI_PLATFORM_PREFIX is not set: skipped the bus bridge's builds, the bus tests, the bus benchmark and the web test" \
  "$work/err" || fail "the line: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "a prefix printed: $(cat "$work/out")"

# A prefix with every file the bridge takes from it, then one without ubusd.
prefix="$work/prefix"
for file in include/libubus.h include/libubox/uloop.h lib/libubus.so lib/libubox.so lib/libblobmsg_json.so \
  sbin/ubusd bin/ubus; do
  mkdir -p "$(dirname "$prefix/$file")" && : > "$prefix/$file"
done
decide KEMI_PLATFORM_PREFIX="$prefix" || fail "a whole prefix: status $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = "$(cd "$prefix" && pwd -P)" ] || fail "the prefix printed: $(cat "$work/out")"
rm "$prefix/sbin/ubusd"
status=0
decide KEMI_PLATFORM_PREFIX="$prefix" || status=$?
[ "$status" = 2 ] || fail "a prefix without ubusd: status $status, not 2"
grep -q "has no sbin/ubusd" "$work/err" || fail "the missing file: $(cat "$work/err")"
echo "bus_decision_test: passed"
