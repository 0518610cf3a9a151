#!/bin/sh
# Runs examples/stamp-areas.sh as cron would: as a user who is not root
# (nobody, when the tests run as root), under env -i with only cron's PATH
# and the program's folder, on areas named by a */ glob. Checks the stamped
# lists, the logs, the messages and the exit status byte for byte, and that
# the time zone handed in is the one of the dates.
#
#   sh tests/stamp_areas_test.sh AREASTAMP SOURCE_DIR
set -u
program=${1:?usage: sh tests/stamp_areas_test.sh AREASTAMP SOURCE_DIR}
script=${2:?usage: sh tests/stamp_areas_test.sh AREASTAMP SOURCE_DIR}/examples/stamp-areas.sh
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# expect FILE FORMAT [ARG...]: FILE holds exactly what printf makes.
expect() {
  file=$1
  shift
  # shellcheck disable=SC2059
  printf -- "$@" >"$work/expected"
  if ! cmp -s "$work/expected" "$file"; then
    fail "$file is not as expected (< expected, > actual):"
    od -c "$work/expected" >"$work/expected.od"
    od -c "$file" >"$work/actual.od" 2>&1
    diff "$work/expected.od" "$work/actual.od" >&2
  fi
}

# The program is copied where the user who runs the script can start it.
mkdir "$work/bin" "$work/files"
cp "$program" "$work/bin/areastamp"
cp "$script" "$work/stamp-areas.sh"

# 2026-01-01 12:00 UTC: the 1st in UTC, already the 2nd in Kiritimati
# (UTC+14).
noon=@1767268800
area() { # area NAME LINE...: an area whose FILES.BBS holds the lines
  dir=$work/files/$1
  shift
  mkdir "$dir"
  printf '%s\r\n' "$@" >"$dir/FILES.BBS"
}
area games 'DOOM.ZIP Shareware'
printf 'doom' >"$work/files/games/doom.zip"
printf 'old stamped list\r\n' >"$work/files/games/FILES.STM"
area utils 'TEDIT21.ZIP Tiny editor' 'OLDSTUFF.ZIP Withdrawn'
printf 'tedit' >"$work/files/utils/Tedit21.zip"
touch -d "$noon" "$work/files/games/doom.zip" "$work/files/utils/Tedit21.zip"
mkdir "$work/files/empty" # an area whose list is missing
area locked 'DOOM.ZIP Shareware' # an area its user may not write in
chmod 555 "$work/files/locked"

as_user=""
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null 2>&1; then
    echo "skipped: as root, the script runs as nobody through setpriv (util-linux)"
    exit 77
  fi
  chown -R 65534:65534 "$work"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
chmod 755 "$work"
cd "$work" || exit 1

# run TZ AREA...: the script under env -i, its status in $status.
run() {
  zone=$1
  shift
  ($as_user env -i PATH="$work/bin:/usr/bin:/bin" TZ="$zone" \
    sh stamp-areas.sh "$@" >"$work/stdout" 2>"$work/stderr")
  status=$?
}

# Every area, the two that fail first: the others are still done.
run Pacific/Kiritimati files/*/
[ "$status" -eq 1 ] || fail "status $status with failed areas, not 1"
expect "$work/stdout" ''
expect "$work/stderr" '%s\n' \
  'areastamp failed in files/empty; see files/empty/areastamp.log' \
  'stamp-areas.sh: cannot write files/locked/areastamp.log; files/locked not stamped'
expect "$work/files/empty/areastamp.log" \
  "areastamp: couldn't open 'files/empty/FILES.BBS'\n"
expect "$work/files/games/FILES.STM" 'DOOM.ZIP            4 01/02/26 Shareware\r\n'
expect "$work/files/games/areastamp.log" ''
expect "$work/files/utils/FILES.STM" '%s\r\n' \
  'TEDIT21.ZIP         5 01/02/26 Tiny editor' 'OLDSTUFF.ZIP Withdrawn'
expect "$work/files/utils/areastamp.log" \
  "areastamp: warning: 'files/utils/oldstuff.zip' not found, skipped.\n"
for left in files/empty/FILES.STM files/locked/FILES.STM \
    files/games/FILES.NEW files/utils/FILES.NEW; do
  [ ! -e "$work/$left" ] || fail "$left was made"
done

# Only good areas, named without a slash, in UTC: silent, status 0, and
# the lists stamped again in that zone.
run UTC files/games files/utils
[ "$status" -eq 0 ] || fail "status $status with good areas, not 0"
expect "$work/stdout" ''
expect "$work/stderr" ''
expect "$work/files/games/FILES.STM" 'DOOM.ZIP            4 01/01/26 Shareware\r\n'
expect "$work/files/utils/FILES.STM" '%s\r\n' \
  'TEDIT21.ZIP         5 01/01/26 Tiny editor' 'OLDSTUFF.ZIP Withdrawn'

[ "$failed" -eq 0 ] && echo "stamp-areas.sh: every check passed"
exit "$failed"
