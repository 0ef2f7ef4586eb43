#!/usr/bin/env bash
# The version lines name the revision the program was built from: built in a
# git repository, moved to another commit and built again (incrementally, as
# scripts/run and `cmake --build` do), the program names the new revision;
# built again unchanged, nothing is compiled or linked. The program is the
# fixture in version_fixture/, which prints the header that the converter's
# template and CMake module write, as `corvane -v` prints it. Outside a git
# checkout, and in a tree without .git unpacked inside another checkout, the
# revision is unknown.
#   version_test.sh SOURCE_TREE CMAKE [GENERATOR]
set -euo pipefail
source_tree=$1
cmake=$2
generator=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Outside the fixture's repository git finds none (the temporary folder may
# lie inside another checkout).
export GIT_CEILING_DIRECTORIES=$tmp
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
unset SOURCE_DATE_EPOCH

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

src=$tmp/src
mkdir "$src"
cp "$source_tree"/tests/scripts/version_fixture/* "$src/"
git -C "$src" init -q
git -C "$src" add .
git -C "$src" commit -q -m first

configure() { # SOURCE BUILD
  "$cmake" -S "$1" -B "$2" ${generator:+-G "$generator"} -DCORVANE_SOURCE="$source_tree" >/dev/null
}
build() { # BUILD
  "$cmake" --build "$1" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "the build failed"; }
}
# Whether the last build compiled or linked anything: what the build tool says it did.
did_work() {
  grep -Eq 'Building CXX|Linking CXX' "$tmp/build.log"
}
# The lines the program prints, for the revision (40 hex digits or "unknown").
expect_revision() { # BUILD REVISION
  local out version date
  out=$("$1/show")
  version=$(sed -n 's/^Version: //p' <<<"$out")
  date=$(sed -n 's/^Build date: //p' <<<"$out")
  grep -qx "GIT SHA: $2" <<<"$out" || fail "expected revision $2, the program says: $out"
  [[ $version =~ ^[0-9]{2}\.[0-9]{2}\.[0-9]{2}\.${2:0:8}$ ]] || fail "version text: $version"
  [[ $date =~ ^[A-Z][a-z]{2}\ [\ 1-3][0-9]\ [0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "build date: $date"
}

b=$tmp/build
configure "$src" "$b"
build "$b"
first=$(git -C "$src" rev-parse HEAD)
expect_revision "$b" "$first"
first_lines=$("$b/show")

# Unchanged: nothing compiled or linked, the lines (build date too) as before.
build "$b"
! did_work || { cat "$tmp/build.log"; fail "an unchanged checkout was compiled again"; }
[ "$("$b/show")" = "$first_lines" ] || fail "an unchanged checkout changed its version lines"

# A commit (a pull does the same), then an incremental build: the new revision.
echo "// changed" >>"$src/main.cpp"
git -C "$src" commit -q -am second
second=$(git -C "$src" rev-parse HEAD)
build "$b"
expect_revision "$b" "$second"

# Back to the first commit with nothing else changed: the header alone moves
# the program to that revision.
git -C "$src" checkout -q "$first"
build "$b"
expect_revision "$b" "$first"

# Configured again, as scripts/run does before every build: still nothing to do.
configure "$src" "$b"
build "$b"
! did_work || { cat "$tmp/build.log"; fail "configuring again compiled an unchanged checkout"; }

# The date fixed by SOURCE_DATE_EPOCH when the header is written.
git -C "$src" checkout -q "$second"
SOURCE_DATE_EPOCH=86400 build "$b"
[ "$("$b/show" | head -2)" = $'Version: 70.01.02.'"${second:0:8}"$'\nBuild date: Jan  2 1970 00:00:00' ] ||
  fail "SOURCE_DATE_EPOCH: $("$b/show")"

# Not a git checkout: the revision is unknown.
plain=$tmp/plain
mkdir "$plain"
cp "$src"/*.cpp "$src"/CMakeLists.txt "$plain/"
configure "$plain" "$tmp/plain-build"
build "$tmp/plain-build"
expect_revision "$tmp/plain-build" unknown

# A tree without .git (as git archive or a release tarball gives it) unpacked inside another
# checkout, untracked there and then committed to it: that checkout's HEAD says nothing about
# these sources, so the revision is unknown.
archived=$src/vendor/fixture
mkdir -p "$archived"
git -C "$src" archive "$second" | tar -x -C "$archived"
configure "$archived" "$tmp/archived-build"
build "$tmp/archived-build"
expect_revision "$tmp/archived-build" unknown
git -C "$src" add vendor
git -C "$src" commit -q -m vendored
build "$tmp/archived-build"
expect_revision "$tmp/archived-build" unknown
echo "version lines follow the revision${generator:+ ($generator)}"
