#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A daemon built with -DKEMI_COMMAND_GROUP=kemiwlan: besides root, only
# members of that group (primary or supplementary) may run commands. Runs in
# the sandbox, with a group database of its own.
#   command_group_smoke.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "command_group_smoke: $*" >&2; exit 1; }
command -v setpriv > /dev/null || fail "setpriv (util-linux) is needed"
if ! setpriv --reuid 12345 --regid 12345 --clear-groups true 2> /dev/null; then
  echo "command_group_smoke: skipped, this sandbox cannot switch to another user"
  exit 0
fi

# This sandbox's own /etc/group, with the group and one member.
cp /etc/group /tmp/group
echo "kemiwlan:x:4242:member" >> /tmp/group
mount --bind /tmp/group /etc/group
chmod 1777 /var/run  # here any user may make a reply socket

# Other users run a copy of the CLI and its libraries: the checkout may be
# one they cannot enter (a home folder, a mktemp -d).
mkdir -m 0755 /tmp/kemi-cli
cp "$build/tools/kemi_wlan_cli" /tmp/kemi-cli/
for lib in $(ldd "$build/tools/kemi_wlan_cli" | awk -v root="$build" 'index($3, root) == 1 { print $3 }'); do
  cp -L "$lib" /tmp/kemi-cli/
done
chmod -R a+rX /tmp/kemi-cli
export LD_LIBRARY_PATH=/tmp/kemi-cli
cli=/tmp/kemi-cli/kemi_wlan_cli

daemonStart() {
  "$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
  daemon=$!
  for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
}
daemonStart

"$cli" up wlan1 || fail "root was refused"
setpriv --reuid 12345 --regid 12345 --groups 4242 "$cli" up wlan1 || fail "a supplementary member was refused"
setpriv --reuid 12346 --regid 4242 --clear-groups "$cli" up wlan2 || fail "a primary member was refused"
status=0
setpriv --reuid 12347 --regid 12347 --clear-groups "$cli" --timeout 1 up wlan3 2> /tmp/cli.err || status=$?
[ "$status" = 4 ] || fail "a user outside the group got status $status"
grep -q "kemiDaemonStart; sender uid= 12347 is not in the group 'kemiwlan' ==> cont..." /tmp/daemon.log \
  || fail "no refusal line: $(cat /tmp/daemon.log)"
kill -TERM "$daemon"
wait "$daemon"

# A group missing from the group database admits root alone.
umount /etc/group
daemonStart
"$cli" up wlan1 || fail "root was refused without the group"
status=0
setpriv --reuid 12345 --regid 12345 --groups 4242 "$cli" --timeout 1 up wlan1 2> /tmp/cli.err || status=$?
[ "$status" = 4 ] || fail "without the group, a user got status $status"
grep -q "kemiDaemonStart; sender uid= 12345 is not in the group 'kemiwlan' ==> cont..." /tmp/daemon.log \
  || fail "no refusal line without the group: $(cat /tmp/daemon.log)"
kill -TERM "$daemon"
wait "$daemon"
# Where only root may write /var/run, as on the gateway, another user cannot
# make its reply socket: the CLI says what commands need.
chmod 0755 /var/run
daemonStart
status=0
setpriv --reuid 12347 --regid 12347 --clear-groups "$cli" up wlan1 2> /tmp/cli.err || status=$?
[ "$status" = 3 ] || fail "a user who cannot make a reply socket got status $status"
grep -q "commands need root or the group kemiwlan" /tmp/cli.err || fail "no hint: $(cat /tmp/cli.err)"
kill -TERM "$daemon"
wait "$daemon"
echo "command_group_smoke: only root and the group's members run commands"
