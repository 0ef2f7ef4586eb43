#!/usr/bin/env bash
# scripts/deps while another package manager run holds apt's or dpkg's locks. Everything it calls
# is faked on PATH but apt-config, which reads an apt configuration that moves the locks into a
# temporary folder: no real lock, package or network is touched. The fakes say every package is
# missing and that this is not root, so the fake sudo (which, like the real one, passes on no
# environment) runs the fake apt-get, which logs its calls and any lock held at the time.
#   deps_lock_test.sh PATH/TO/scripts/deps
set -euo pipefail
deps=$1
tmp=$(mktemp -d)
# Lock holders end on their own once their ready file is gone: removing the folder ends them all.
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/bin" "$tmp/lists" "$tmp/archives" "$tmp/dpkg" "$tmp/apt.conf.d"
cat >"$tmp/apt.conf" <<END
Dir::Etc::parts "$tmp/apt.conf.d/";
Dir::Etc::main "/dev/null";
Dir::State::lists "$tmp/lists/";
Dir::Cache::archives "$tmp/archives/";
Dir::State::status "$tmp/dpkg/status";
END
export APT_CONFIG=$tmp/apt.conf

# hold-lock READY PATH...: an fcntl write lock on each PATH, as apt and dpkg take them, made known
# by creating READY and held until READY is removed.
cat >"$tmp/bin/hold-lock" <<'END'
#!/usr/bin/perl
use Fcntl;
my ($ready, @paths) = @ARGV;
my @files;
for my $path (@paths) {
  open(my $f, ">>", $path) or die "$path: $!";
  fcntl($f, F_SETLK, pack("s s", F_WRLCK, SEEK_SET) . "\0" x 64) or die "$path: $!";
  push @files, $f;
}
open(my $r, ">", $ready) or die "$ready: $!";
close($r);
select(undef, undef, undef, 0.05) while -e $ready;
close($_) for @files;
END

# held-locks: the given lock files that a write lock would conflict with now.
cat >"$tmp/bin/held-locks" <<'END'
#!/usr/bin/perl
use Fcntl;
for my $path (@ARGV) {
  open(my $f, "<", $path) or next;
  my $lock = pack("s s", F_WRLCK, SEEK_SET) . "\0" x 64;
  fcntl($f, F_GETLK, $lock) or die "$path: $!";
  print " held:$path" if unpack("s", $lock) != F_UNLCK;
}
END

cat >"$tmp/bin/dpkg-query" <<'END'
#!/bin/sh
exit 1
END
cat >"$tmp/bin/id" <<'END'
#!/bin/sh
echo 1000
END
cat >"$tmp/bin/sudo" <<'END'
#!/bin/sh
exec env -i PATH="$PATH" "$@"
END
# The contents of $tmp/mode choose what the fake apt-get does: ok; fail-update, where the first
# update fails at once, as apt does on the lists lock that another run took just before it (held
# here until the test removes $tmp/ready.race); fail-other, where every call fails for another
# reason.
cat >"$tmp/bin/apt-get" <<END
#!/bin/bash
# An update takes the lists lock, an install dpkg's and the archives'.
if [[ " \$* " == *" update "* ]]; then
  held=\$(held-locks "$tmp/lists/lock")
else
  held=\$(held-locks "$tmp/dpkg/lock-frontend" "$tmp/dpkg/lock" "$tmp/archives/lock")
fi
echo "DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*\$held" >>"$tmp/apt.log"
mode=\$(cat "$tmp/mode")
if [ "\$mode" = fail-update ] && [[ " \$* " == *" update "* ]]; then
  echo ok >"$tmp/mode"
  hold-lock "$tmp/ready.race" "$tmp/lists/lock" &
  until [ -e "$tmp/ready.race" ]; do sleep 0.05; done
  echo "E: Could not get lock $tmp/lists/lock" >&2
  exit 100
fi
if [ "\$mode" = fail-other ]; then
  echo "E: Failed to fetch" >&2
  exit 100
fi
END
chmod +x "$tmp/bin"/*
export PATH=$tmp/bin:$PATH

# The test waits for what the other processes do (a lock taken, a line printed), never for a
# time; a wait that sees nothing for five minutes means a hang and fails the test.
patience=3000 # tenths of a second

# await PID COMMAND...: returns once COMMAND succeeds; false once process PID has ended without it
# (COMMAND is tried once more then, for what PID did just before it ended) or the patience is over.
await() {
  local pid=$1 _
  shift
  for _ in $(seq "$patience"); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$@"
}
ended() {
  ! kill -0 "$1" 2>/dev/null
}

# hold PATH...: holds the locks from a process of its own; returns once they are held.
# release: lets them go.
hold() {
  holder_ready=$tmp/ready.$RANDOM
  hold-lock "$holder_ready" "$@" &
  holder=$!
  await "$holder" test -e "$holder_ready" && return 0
  echo "the lock holder did not start" >&2
  exit 1
}
release() {
  rm -f "$holder_ready"
  wait "$holder"
}

failures=0
fail() {
  echo "FAIL [$name]: $*" >&2
  sed 's/^/  output: /' "$tmp/out" >&2
  sed 's/^/  apt-get: /' "$tmp/apt.log" >&2
  failures=$((failures + 1))
}

# start NAME LIMIT MODE: starts scripts/deps --build with CORVANE_APT_LOCK_WAIT=LIMIT and the fake
# apt-get in MODE in the background. finish: waits for it to end; sets status and seconds.
start() {
  name=$1
  echo "$3" >"$tmp/mode"
  : >"$tmp/apt.log"
  : >"$tmp/out"
  started=$EPOCHREALTIME
  CORVANE_APT_LOCK_WAIT=$2 "$deps" --build >"$tmp/out" 2>&1 &
  deps_pid=$!
}
finish() {
  status=0
  if ! await "$deps_pid" ended "$deps_pid"; then
    kill "$deps_pid"
    fail "scripts/deps did not end"
  fi
  wait "$deps_pid" || status=$?
  seconds=$(perl -e 'printf "%d", $ARGV[1] - $ARGV[0]' "$started" "$EPOCHREALTIME")
}

waiting_line() {
  echo "Waiting up to $1 s for another package manager run to release $2"
}
waited_once() {
  [ "$(grep -cxF "$(waiting_line "$1" "$2")" "$tmp/out")" = 1 ]
}
# wait_until_waiting LIMIT LOCK: returns once scripts/deps has said that it waits for LOCK; false
# when it ended without saying so.
wait_until_waiting() {
  await "$deps_pid" grep -qxF "$(waiting_line "$1" "$2")" "$tmp/out"
}

# The calls as the fake apt-get logs them: in the environment that says so, no lock held.
update_call="DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=[0-9]+ update -qq"
install_call="DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=[0-9]+ install -y -qq \
--no-install-recommends cmake g\+\+ make pkg-config git libargtable2-dev libssl-dev libstb-dev \
libexpat1-dev zlib1g-dev"

# dpkg's locks held until it has said that it waits for them: nothing installed while they are
# held, the waiting line once, and the update and install once they are free.
hold "$tmp/dpkg/lock-frontend" "$tmp/dpkg/lock"
start "released once waited for" 600 ok
wait_until_waiting 600 "$tmp/dpkg/lock-frontend" || fail "no waiting line for lock-frontend"
# apt-get may have updated (the lists lock is free) but not installed.
! grep -q " install " "$tmp/apt.log" || fail "installed while the lock was held"
release
finish
((status == 0)) || fail "exit code $status"
waited_once 600 "$tmp/dpkg/lock-frontend" || fail "no single waiting line for lock-frontend"
mapfile -t calls <"$tmp/apt.log"
if ! ((${#calls[@]} == 2)) || ! [[ "${calls[0]}" =~ ^$update_call$ ]] ||
  ! [[ "${calls[1]}" =~ ^$install_call$ ]]; then
  fail "apt-get calls"
fi

# The lists lock held past the limit: no apt-get call, the line that names the lock, exit 1, and
# not before the limit.
hold "$tmp/lists/lock"
start "held past the limit" 1 ok
finish
release
((status == 1)) || fail "exit code $status"
((seconds >= 1)) || fail "gave up after $seconds s, before the limit of 1 s"
waited_once 1 "$tmp/lists/lock" || fail "no single waiting line for the lists lock"
grep -qx "scripts/deps: gave up after waiting 1 s: $tmp/lists/lock is still held by another \
package manager run; run the command again once it has finished" "$tmp/out" ||
  fail "no line that names the lock"
[ ! -s "$tmp/apt.log" ] || fail "apt-get ran while the lock was held"

# Another run takes the lists lock between the wait and apt-get, and holds it until scripts/deps
# has said that it waits again: it then updates and installs.
start "taken in between" 600 fail-update
wait_until_waiting 600 "$tmp/lists/lock" || fail "no waiting line for the lists lock"
rm -f "$tmp/ready.race"
finish
((status == 0)) || fail "exit code $status"
waited_once 600 "$tmp/lists/lock" || fail "no single waiting line for the lists lock"
mapfile -t calls <"$tmp/apt.log"
if ! ((${#calls[@]} == 3)) || ! [[ "${calls[1]}" =~ ^$update_call$ ]] ||
  ! [[ "${calls[2]}" =~ ^$install_call$ ]]; then
  fail "update not tried again once the lock was free"
fi

# apt-get failing with no lock held is not waited for: its exit code, at once.
start "failing otherwise" 30 fail-other
finish
((status == 100)) || fail "exit code $status"
[ "$(wc -l <"$tmp/apt.log")" = 1 ] || fail "apt-get tried again"
! grep -q '^Waiting' "$tmp/out" || fail "waited"

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "scripts/deps lock tests passed"
