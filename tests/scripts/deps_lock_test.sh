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

# hold-lock READY SECONDS PATH...: an fcntl write lock on each PATH, as apt and dpkg take them,
# made known by creating READY and held for SECONDS or until READY is removed.
cat >"$tmp/bin/hold-lock" <<'END'
#!/usr/bin/perl
use Fcntl;
use Time::HiRes qw(sleep time);
my ($ready, $seconds, @paths) = @ARGV;
my @files;
for my $path (@paths) {
  open(my $f, ">>", $path) or die "$path: $!";
  fcntl($f, F_SETLK, pack("s s", F_WRLCK, SEEK_SET) . "\0" x 64) or die "$path: $!";
  push @files, $f;
}
open(my $r, ">", $ready) or die "$ready: $!";
close($r);
my $end = time + $seconds;
sleep 0.05 while -e $ready && time < $end;
close($_) for @files;
unlink $ready;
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
# here for a second); fail-other, where every call fails for another reason.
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
  hold-lock "$tmp/ready.race" 1 "$tmp/lists/lock" &
  while [ ! -e "$tmp/ready.race" ]; do sleep 0.05; done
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

# hold SECONDS PATH...: holds the locks from a process of its own; returns once they are held.
# release: lets them go.
hold() {
  holder_ready=$tmp/ready.$RANDOM
  hold-lock "$holder_ready" "$@" &
  holder=$!
  for _ in $(seq 100); do
    [ -e "$holder_ready" ] && return 0
    sleep 0.05
  done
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

# run NAME LIMIT MODE: scripts/deps --build with CORVANE_APT_LOCK_WAIT=LIMIT and the fake apt-get
# in MODE; sets status and seconds.
run() {
  name=$1
  echo "$3" >"$tmp/mode"
  : >"$tmp/apt.log"
  local start=$EPOCHREALTIME
  status=0
  CORVANE_APT_LOCK_WAIT=$2 "$deps" --build >"$tmp/out" 2>&1 || status=$?
  seconds=$(perl -e 'printf "%d", $ARGV[1] - $ARGV[0]' "$start" "$EPOCHREALTIME")
}

waited_once() {
  [ "$(grep -c "^Waiting up to $1 s for another package manager run to release $2\$" "$tmp/out")" = 1 ]
}

# The calls as the fake apt-get logs them: in the environment that says so, no lock held.
update_call="DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=[0-9]+ update -qq"
install_call="DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=[0-9]+ install -y -qq \
--no-install-recommends cmake g\+\+ make pkg-config git libargtable2-dev libssl-dev libstb-dev \
libexpat1-dev zlib1g-dev"

# dpkg's locks held for two seconds: it waits, says so once, and installs once they are free.
hold 2 "$tmp/dpkg/lock-frontend" "$tmp/dpkg/lock"
run "released in time" 30 ok
release
((status == 0)) || fail "exit code $status"
((seconds >= 1)) || fail "did not wait ($seconds s)"
waited_once 30 "$tmp/dpkg/lock-frontend" || fail "no single waiting line for lock-frontend"
mapfile -t calls <"$tmp/apt.log"
if ! ((${#calls[@]} == 2)) || ! [[ "${calls[0]}" =~ ^$update_call$ ]] ||
  ! [[ "${calls[1]}" =~ ^$install_call$ ]]; then
  fail "apt-get calls"
fi

# The lists lock held past the limit: no apt-get call, the line that names the lock, exit 1.
hold 60 "$tmp/lists/lock"
run "held past the limit" 1 ok
release
((status == 1)) || fail "exit code $status"
((seconds < 10)) || fail "waited $seconds s for a limit of 1 s"
waited_once 1 "$tmp/lists/lock" || fail "no single waiting line for the lists lock"
grep -qx "scripts/deps: gave up after waiting 1 s: $tmp/lists/lock is still held by another \
package manager run; run the command again once it has finished" "$tmp/out" ||
  fail "no line that names the lock"
[ ! -s "$tmp/apt.log" ] || fail "apt-get ran while the lock was held"

# Another run takes the lists lock between the wait and apt-get: it waits again and updates.
run "taken in between" 30 fail-update
((status == 0)) || fail "exit code $status"
waited_once 30 "$tmp/lists/lock" || fail "no single waiting line for the lists lock"
mapfile -t calls <"$tmp/apt.log"
if ! ((${#calls[@]} == 3)) || ! [[ "${calls[1]}" =~ ^$update_call$ ]] ||
  ! [[ "${calls[2]}" =~ ^$install_call$ ]]; then
  fail "update not tried again once the lock was free"
fi

# apt-get failing with no lock held is not waited for: its exit code, at once.
run "failing otherwise" 30 fail-other
((status == 100)) || fail "exit code $status"
[ "$(wc -l <"$tmp/apt.log")" = 1 ] || fail "apt-get tried again"
! grep -q '^Waiting' "$tmp/out" || fail "waited"

if ((failures)); then
  echo "$failures failed" >&2
  exit 1
fi
echo "scripts/deps lock tests passed"
