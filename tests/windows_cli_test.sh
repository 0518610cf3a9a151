#!/usr/bin/env bash
# Runs areastamp.exe under wine on small areas made here, on the Linux side
# (making files through wine is slow), and compares its output bytes, its
# messages and its exit status exactly.
#
#   windows_cli_test.sh TEST WINE EXE
#   windows_cli_test.sh --list
#
# TEST is one of the functions below whose name begins with a capital;
# --list prints each, one a line, with what EXE is for it: "program"
# (areastamp.exe) or "tests" (the in-process tests). The build makes a
# test of each. ctest gives TZ=America/New_York, from which wine takes its
# time zone ("Eastern Standard Time"). Exits 77 for a test that cannot run
# here.
#
# The tests are called by name, and the program lower-cases A to Z only:
# shellcheck disable=SC2317,SC2018,SC2019,SC1003
set -u
test_name=$1
wine=${2:-}
exe=${3:-}
examples=$(cd "$(dirname "$0")/../examples" && pwd)

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# wine starts the program with its DOS path as argv[0] (Z: is /), and the
# messages show it in lower case.
prog=$(printf 'z:%s' "$exe" | tr '/A-Z' '\\a-z')
# The scratch folder as a Windows path.
windows_work=$(printf 'Z:%s' "$work" | tr / '\\')

# run ARG...: the exit status in $status, the streams in out.txt and err.txt.
# A message that standard error does not take goes to the debugger's
# output, which wine shows on its own standard error with warn+seh; the
# lines it adds are taken out of err.txt, and a run that wine started
# without a standard error sets $no_stderr, so that it is told from one in
# which the program said nothing.
#
# wine's "wine PROGRAM" is start.exe starting PROGRAM. Now and then, more
# often under load, the new process cannot map its first pages (err+virtual
# shows "failed to map the shared user data: c0000018"); start.exe then
# says on standard output that it could not start the program and ends with
# status 1, the program having never run. That is no case of the program's
# to check, and retrying would hide how often it happens: the test ends
# there, skipped with wine's lines, unless a case has already failed.
run() {
  WINEDEBUG=-all,err+virtual,warn+seh "$wine" "$exe" "$@" >out.txt \
    2>wine.txt </dev/null
  status=$?
  perl -0pe 's/^([0-9a-f]{4,}:)?(warn:seh|err:virtual):[^\n]*\n//mg' \
    wine.txt >err.txt
  if [ "$status" -eq 1 ] && [ ! -s err.txt ] &&
    grep -q -F 'ShellExecuteEx failed' out.txt; then
    echo "wine could not start the program ($*), the test is cut short:"
    cat out.txt wine.txt
    [ "$failed" -ne 0 ] || exit 77
    exit 1
  fi
  no_stderr=""
  if [ ! -s err.txt ] && grep -q -F 'warn:seh:OutputDebugStringA "' wine.txt; then
    no_stderr=1
    echo "wine started the program without a standard error ($*);" \
      "its message went to the debugger's output:"
    cat wine.txt
  fi
}

# expect_message MESSAGE: err.txt holds exactly MESSAGE, unless wine gave
# the run no standard error (see run), and standard output nothing.
expect_message() {
  [ -n "$no_stderr" ] || expect_bytes err.txt '%s' "$1"
  expect_bytes out.txt ''
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, not $1: $2"
}

# expect_same EXPECTED ACTUAL [CASE]: the two files hold the same bytes.
expect_same() {
  if ! cmp -s "$1" "$2"; then
    fail "$2 is not as expected${3:+ ($3)} (< expected, > actual):"
    diff <(od -c "$1") <(od -c "$2") >&2
  fi
}

# expect_bytes FILE FORMAT [ARG...]: FILE holds exactly what printf makes;
# the case named in $what, when set, is named in the failure.
expect_bytes() {
  local file=$1
  shift
  # shellcheck disable=SC2059
  printf -- "$@" >expected.bin
  expect_same expected.bin "$file" "${what-}"
}

# fatal LIST OUT MESSAGE: the run fails with MESSAGE and makes no out.bbs.
fatal() {
  run "$1" Files "$2"
  expect_status 1 "$3"
  local what=$3
  expect_message "$prog: $3"
  [ ! -e out.bbs ] || fail "out.bbs was made: $3"
  rm -f out.bbs
}

# A found entry as the program writes it, for building expected lists.
record() {
  printf '%-12s %8s %s %s\r\n' "$1" "$2" "$3" "$4"
}

# The warning for a listed name that is not found, or not queried.
warning() {
  printf "%s: warning: '%s' not found, skipped.\r\n" "$prog" "$1"
}

# 1994-03-05 12:00 UTC, the same day in New York.
march1994=762868800

AnnotatesAnArea() {
  mkdir Files
  truncate -s 123456 Files/GOOD.ZIP
  truncate -s 5368709120 Files/big.iso # sparse, past 32 bits
  truncate -s 7 Files/Mixed.Txt
  touch -d "@$march1994" Files/*
  local long
  long=$(printf '%600s' '' | tr ' ' d)
  printf '*** Utilities ***\r\ngood.zip   The good file\r\n           continued\r\nBIG.ISO A big image \xB0\xB1\xB2\r\nMIXED.TXT\r\nGONE.ZIP   missing\r\nGOOD.ZIP %s\r\nA\0B nul\r\nbare LF\n\x1aGOOD.ZIP after the end\r\n' \
    "$long" >FILES.BBS
  {
    printf '*** Utilities ***\r\n'
    record good.zip 123456 03/05/94 'The good file'
    printf '           continued\r\n'
    record BIG.ISO 5368709120 03/05/94 $'A big image \xB0\xB1\xB2'
    record MIXED.TXT 7 03/05/94 ''
    printf 'GONE.ZIP   missing\r\n'
    record GOOD.ZIP 123456 03/05/94 "$long"
    printf 'A\0B nul\r\nbare LF\r\n'
  } >expected.bbs
  local dir
  for dir in Files "$windows_work\\Files"; do
    { warning "$dir/gone.zip" && warning "$dir/a?b" && warning "$dir/bare"; } |
      tr 'A-Z' 'a-z' >expected.err
    run FILES.BBS "$dir" FILES.OUT
    expect_status 0 "$dir"
    expect_same expected.bbs FILES.OUT
    # A Windows path too is shown with "/" before the name.
    expect_same expected.err err.txt
    expect_bytes out.txt ''
  done
}

MessagesAndExitStatus() {
  mkdir Files dir sub
  printf 'GOOD.ZIP x\r\n' >list.bbs
  ln list.bbs hard.bbs
  local usage="usage: $prog <files.bbs> <filepath> <output>"
  local args what
  for args in "" "list.bbs Files" "list.bbs Files out.bbs extra"; do
    what="usage with '$args'"
    # shellcheck disable=SC2086
    run $args
    expect_status 1 "$what"
    expect_message "$usage"
  done
  unset what

  fatal Missing.BBS out.bbs "couldn't open 'Missing.BBS'"
  fatal dir out.bbs "couldn't open 'dir'"
  fatal list.bbs dir "couldn't create 'dir'"
  fatal list.bbs 'no\such\out.bbs' "couldn't create 'no\\such\\out.bbs'"
  # The list itself, by any spelling or link.
  local other
  for other in list.bbs LIST.BBS hard.bbs 'sub\..\list.bbs' '.\List.Bbs' \
    "$windows_work\\list.bbs" "$windows_work/LIST.bbs"; do
    fatal list.bbs "$other" "couldn't create '$other'"
  done
  expect_bytes list.bbs 'GOOD.ZIP x\r\n'
}

# wine makes Z:\dev\full a device whose writes fail as on a full disk.
FullDiskThroughWinesDevFull() {
  mkdir Files
  printf 'GOOD.ZIP x\r\n' >list.bbs
  run list.bbs Files 'Z:\dev\full'
  expect_status 1 "full disk"
  {
    warning files/good.zip
    printf "%s: couldn't write '%s'" "$prog" 'Z:\dev\full'
  } >expected.err
  expect_same expected.err err.txt
}

# A board holds OUT open on a disk with room for the new file but not for
# OUT to grow to its length: a small tmpfs of its own, filled by the
# in-process test that runs on it (EXE is the test program here).
in_process_tests=FullDiskWhileABoardHoldsOutput
FullDiskWhileABoardHoldsOutput() {
  mkdir small
  if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=256k tmpfs small 2>/dev/null; then
    echo "skipped: a small volume needs root to mount a tmpfs"
    exit 77
  fi
  trap 'umount "$work/small"; chmod -R u+w "$work"; rm -rf "$work"' EXIT
  AREASTAMP_SMALL_VOLUME="$windows_work\\small" "$wine" "$exe" \
    --gtest_filter=WindowsFullDisk.OutputThatCannotGrowIsKept >out.txt 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^\[       OK \]' out.txt; then
    cat out.txt >&2
    fail "the full disk test did not pass"
  fi
}

# A run killed while its new file is being written (it waits for more of a
# list from a FIFO) leaves nothing of it in OUT's folder: the new file is
# marked to go with its last handle, which the wineserver closes for a
# process that was killed. OUT is as it was.
KilledRunLeavesNothing() {
  mkdir Files out
  printf 'old' >out/out.bbs
  mkfifo list.fifo
  # Held open for writing, so that opening it to read does not wait.
  exec 3<>list.fifo
  printf 'GOOD.ZIP x\r\n' >&3
  "$wine" "$exe" list.fifo Files 'out\out.bbs' >out.txt 2>err.txt </dev/null &
  local pid=$! i
  for i in $(seq 100); do
    [ -n "$(ls -A out | grep -v '^out.bbs$')" ] && break
    sleep 0.1
  done
  [ -n "$(ls -A out | grep -v '^out.bbs$')" ] || fail "no new file was made"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  exec 3>&-
  for i in $(seq 50); do
    [ "$(ls -A out)" = out.bbs ] && break
    sleep 0.1
  done
  [ "$(ls -A out)" = out.bbs ] || fail "left in OUT's folder: $(ls -A out)"
  expect_bytes out/out.bbs 'old'
}

# Z:\proc\self\mem opens as a file, but reading it from the start fails:
# nothing is mapped at address 0.
ReadErrorThroughWinesProcSelfMem() {
  mkdir Files
  run 'Z:\proc\self\mem' Files out.bbs
  expect_status 1 "read error"
  expect_bytes err.txt '%s' "$prog: couldn't read 'Z:\proc\self\mem'"
}

ReadOnlyOutputIsRefused() {
  if [ "$(id -u)" -eq 0 ]; then
    # wine writes through the Unix rights, which root passes; Windows
    # refuses a read-only file even to an administrator.
    echo "skipped: run as root, wine writes read-only files"
    exit 77
  fi
  mkdir Files
  printf '' >list.bbs
  printf 'keep' >ro.bbs
  chmod 444 ro.bbs
  run list.bbs Files ro.bbs
  expect_status 1 "read-only output"
  expect_bytes err.txt '%s' "$prog: couldn't create 'ro.bbs'"
  expect_bytes ro.bbs 'keep'
}

# Each of the names that are not queried would find a file if it were.
NamesOnWindows() {
  mkdir -p area/Sub
  local f
  for f in x CON NUL.TXT com1.zip lpt9 'COM².ZIP' 'a:b' Sub/inner.zip \
    CONFIG.SYS COM10.ZIP NULL.TXT 'été.txt'; do
    printf abc >"area/$f"
  done
  printf o >outside.zip
  touch -d "@$march1994" area/* area/Sub/*
  printf '%s\r\n' 'X. trailing dot' 'CON device' 'NUL.TXT device' \
    'COM1.ZIP device' 'LPT9 device' $'COM\xFD.ZIP superscript two' \
    'A:B stream' 'Sub\inner.zip inside' 'Sub\..\..\outside.zip outside' \
    'CONFIG.SYS plain' 'COM10.ZIP plain' 'NULL.TXT plain' \
    $'\x82T\x82.TXT code page 437' $'\xC3\xA9t\xC3\xA9.txt UTF-8' \
    $'\x82GONE.TXT missing' >list.bbs
  {
    printf '%s\r\n' 'X. trailing dot' 'CON device' 'NUL.TXT device' \
      'COM1.ZIP device' 'LPT9 device' $'COM\xFD.ZIP superscript two' \
      'A:B stream' 'Sub\inner.zip inside' 'Sub\..\..\outside.zip outside'
    record CONFIG.SYS 3 03/05/94 plain
    record COM10.ZIP 3 03/05/94 plain
    record NULL.TXT 3 03/05/94 plain
    record $'\x82T\x82.TXT' 3 03/05/94 'code page 437'
    record $'\xC3\xA9t\xC3\xA9.txt' 3 03/05/94 UTF-8
    printf '\x82GONE.TXT missing\r\n'
  } >expected.bbs
  # The warnings in UTF-8: names in code page 437 as the lookup took them.
  {
    local name
    for name in x. con nul.txt com1.zip lpt9 'com².zip' a:b \
      'sub\inner.zip' 'sub\..\..\outside.zip' 'égone.txt'; do
      warning "area/$name"
    done
  } >expected.err

  run list.bbs area out.bbs
  expect_status 0 "names"
  expect_same expected.bbs out.bbs
  expect_same expected.err err.txt
}

# A file or a pipe gets each message in UTF-8 throughout: the folder as
# typed, and each name as the lookup decoded it (UTF-8 when valid, else
# code page 437, wine's OEM code page).
WarningsInOneEncoding() {
  mkdir Übung
  printf '%s\r\n' $'\x82T\x82.TXT 437' $'\xC3\xA9T\xC3\xA9.TXT UTF-8' \
    $'\xC3\xA9\x82.TXT 437 throughout' $'\x1B[2J\x9A ESC shown as ?' \
    >list.bbs
  {
    warning 'Übung/été.txt'
    warning 'Übung/été.txt'
    warning 'Übung/├⌐é.txt'
    warning 'Übung/?[2jÜ'
  } >expected.err
  run list.bbs Übung out.bbs
  expect_status 0 "warnings"
  expect_same expected.err err.txt
  expect_same list.bbs out.bbs
  rm out.bbs
  fatal 'Übung\FILES.BBS' out.bbs "couldn't open 'Übung\FILES.BBS'"
}

# In a double-byte code page a trail byte may look like a capital: in
# code page 932 (Shift JIS), which wine takes for a Japanese locale, ア is
# 0x83 0x41. Such a name is found, and its warning names the file looked
# up: only whole single-byte characters are lower-cased (the half-width ｱ,
# 0xB1, is one), never a trail byte.
DoubleByteCodePage() {
  [ -f /usr/share/i18n/locales/ja_JP ] && command -v localedef >/dev/null || {
    echo "skipped: no locales package (localedef and its ja_JP source)"
    exit 77
  }
  mkdir locale area
  localedef -i ja_JP -f UTF-8 locale/ja_JP.UTF-8 >/dev/null 2>&1 || {
    echo "skipped: localedef could not make ja_JP.UTF-8"
    exit 77
  }
  printf abc >area/ア.ZIP
  touch -d "@$march1994" area/ア.ZIP
  printf '%s\r\n' $'\x83\x41.ZIP found' $'\x83\x41X.ZIP missing' \
    $'\xB1A.ZIP half-width' >list.bbs
  {
    record $'\x83\x41.ZIP' 3 03/05/94 found
    printf '%s\r\n' $'\x83\x41X.ZIP missing' $'\xB1A.ZIP half-width'
  } >expected.bbs
  {
    warning 'area/アx.zip'
    warning 'area/ｱa.zip'
  } >expected.err
  LOCPATH="$work/locale" LC_ALL=ja_JP.UTF-8 "$wine" "$exe" list.bbs area \
    out.bbs >out.txt 2>err.txt </dev/null
  status=$?
  expect_status 0 "code page 932"
  expect_same expected.bbs out.bbs
  expect_same expected.err err.txt
}

# Standard error a console: wine makes one on the pseudo-terminal that
# script(1) opens, and shows there the text the program gives it, in the
# terminal's UTF-8 (with line wraps and escape sequences, dropped here).
ConsoleGetsText() {
  command -v script >/dev/null || {
    echo "skipped: no script(1)"
    exit 77
  }
  mkdir Übung
  printf '%s\r\n' $'\x82T\x82.TXT 437' $'\xC3\xA9T\xC3\xA9.ZIP UTF-8' >list.bbs
  local command
  command=$(printf 'stty cols 1000; %q %q list.bbs Übung NUL' "$wine" "$exe")
  script -qec "$command" typescript </dev/null >/dev/null 2>&1
  [ -s typescript ] || {
    echo "skipped: script(1) could not open a pseudo-terminal"
    exit 77
  }
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' typescript | tr -d '\r\n' >shown.txt
  local text
  for text in "$(warning 'Übung/été.txt')" "$(warning 'Übung/été.zip')"; do
    grep -q -F -- "${text%$'\r'}" shown.txt || fail "not on the console: $text"
  done
}

# Paths past MAX_PATH: the list, the area and the output, relative and
# with "/" and "..", which the "\\?\" prefix would take literally if
# they were not resolved first. The manifest says the program takes them.
LongPaths() {
  grep -q -a '<ws2:longPathAware>true</ws2:longPathAware>' "$exe" ||
    fail "no longPathAware manifest in $exe"
  local part deep
  part=$(printf '%120s' '' | tr ' ' p)
  deep="$part/$part/$part"
  mkdir -p "$deep/area"
  printf abc >"$deep/area/GOOD.ZIP"
  touch -d "@$march1994" "$deep/area/GOOD.ZIP"
  printf 'GOOD.ZIP x\r\nGONE.ZIP y\r\n' >"$deep/FILES.BBS"
  local dir="$part/../$deep/./area"
  {
    record GOOD.ZIP 3 03/05/94 x
    printf 'GONE.ZIP y\r\n'
  } >expected.bbs
  warning "$dir/gone.zip" >expected.err
  run "$deep/FILES.BBS" "$dir" "$deep\area\..\FILES.OUT"
  expect_status 0 "long paths"
  expect_same expected.bbs "$deep/FILES.OUT"
  expect_same expected.err err.txt
  fatal "$deep/FILES.BBS" "$deep\area\..\files.bbs" \
    "couldn't create '$deep\area\..\files.bbs'"
}

# In New York; 04:30 UTC is the day before in standard time and the same
# day in summer time. The US rules changed in 2007: 20 March 2006 was not
# yet summer time.
DatesInTheSystemZone() {
  mkdir area
  local -A times=([S69]=-14153400 [W69]=-30310200 [S24]=1720067400
    [W24]=1704342600 [M06]=1142829000 [M07]=1174365000)
  local name
  for name in "${!times[@]}"; do
    : >"area/$name"
    touch -d "@${times[$name]}" "area/$name"
  done
  printf '%s x\r\n' S69 W69 S24 W24 M06 M07 >list.bbs
  {
    record S69 0 07/21/69 x
    record W69 0 01/14/69 x
    record S24 0 07/04/24 x
    record W24 0 01/03/24 x
    record M06 0 03/19/06 x
    record M07 0 03/20/07 x
  } >expected.bbs
  run list.bbs area out.bbs
  expect_status 0 "dates"
  expect_bytes err.txt ''
  expect_same expected.bbs out.bbs
}

# NUL named as list and output runs; warnings that cannot be written do
# not end the run.
NulAndUnwritableStandardError() {
  mkdir area
  printf abc >area/GOOD.ZIP
  touch -d "@$march1994" area/GOOD.ZIP
  printf 'GOOD.ZIP x\r\nGONE.ZIP y\r\n' >list.bbs
  run NUL area NUL
  expect_status 0 "NUL twice"
  expect_bytes err.txt ''
  warning area/gone.zip >expected.err
  run list.bbs area NUL
  expect_status 0 "output to NUL"
  expect_same expected.err err.txt
  {
    record GOOD.ZIP 3 03/05/94 x
    printf 'GONE.ZIP y\r\n'
  } >expected.bbs
  local redirect
  for redirect in /dev/full closed; do
    rm -f out.bbs
    if [ "$redirect" = closed ]; then
      "$wine" "$exe" list.bbs area out.bbs </dev/null 2>&-
    else
      "$wine" "$exe" list.bbs area out.bbs </dev/null 2>"$redirect"
    fi
    status=$?
    expect_status 0 "standard error $redirect"
    expect_same expected.bbs out.bbs
  done
}

# examples/stamp-areas.bat over three areas, one without its list, found
# by a wildcard and named as typed: errorlevel 1 and the other two still
# stamped, then errorlevel 0 and silence over the good ones. A folder name
# with & and ( ) in it is taken whole.
StampAreasBat() {
  cp "$examples/stamp-areas.bat" .
  mkdir -p files/empty files/utils 'files/Old & New (1994)'
  printf 'DOOM.ZIP Shareware\r\n' >'files/Old & New (1994)/FILES.BBS'
  printf 'doom' >'files/Old & New (1994)/doom.zip'
  printf 'old stamped list\r\n' >'files/Old & New (1994)/FILES.STM'
  printf 'TEDIT21.ZIP Tiny editor\r\nOLDSTUFF.ZIP Withdrawn\r\n' \
    >files/utils/FILES.BBS
  printf 'tedit' >files/utils/Tedit21.zip
  touch -d "@$march1994" files/*/*.zip
  # cmd finds areastamp on wine's PATH.
  local bin
  bin=$(dirname "$exe")
  bin=$(printf 'Z:%s' "$bin" | tr / '\\')
  WINEPATH=$bin "$wine" cmd /c stamp-areas.bat 'files\*' >out.txt 2>err.txt
  status=$?
  expect_status 1 "an area without its list"
  expect_bytes out.txt ''
  expect_bytes err.txt '%s\r\n' \
    'areastamp failed in "files\empty", see "files\empty\areastamp.log"'
  expect_bytes files/empty/areastamp.log \
    "areastamp: couldn't open 'files\\\\empty\\\\FILES.BBS'\r\n"
  [ ! -e files/empty/FILES.STM ] || fail "files/empty/FILES.STM was made"
  local stamped
  stamped() {
    record DOOM.ZIP 4 03/05/94 Shareware >expected.bbs
    expect_same expected.bbs 'files/Old & New (1994)/FILES.STM'
    expect_bytes 'files/Old & New (1994)/areastamp.log' ''
    {
      record TEDIT21.ZIP 5 03/05/94 'Tiny editor'
      printf 'OLDSTUFF.ZIP Withdrawn\r\n'
    } >expected.bbs
    expect_same expected.bbs files/utils/FILES.STM
    expect_bytes files/utils/areastamp.log '%s\r\n' \
      "areastamp: warning: 'files\\utils/oldstuff.zip' not found, skipped."
    [ ! -e files/utils/FILES.NEW ] || fail "files/utils/FILES.NEW was left"
  }
  stamped
  rm files/utils/FILES.STM
  # Named one by one, with and without the closing \.
  WINEPATH=$bin "$wine" cmd /c stamp-areas.bat 'files\Old & New (1994)' \
    'files\utils\' >out.txt 2>err.txt
  status=$?
  expect_status 0 "good areas"
  expect_bytes out.txt ''
  expect_bytes err.txt ''
  stamped

  # As a scheduled task starts it: from another folder (System32), the
  # program beside the batch file and not on the PATH, the areas by their
  # full paths. A % in a name is kept by Windows' cmd; wine's cmd drops it
  # from any for loop's name, and there the batch file must say so and skip
  # that area.
  mkdir bin start 'files/100% Free'
  cp "$exe" stamp-areas.bat bin/
  printf 'DOOM.ZIP Shareware\r\n' >'files/100% Free/FILES.BBS'
  printf 'doom' >'files/100% Free/doom.zip'
  touch -d "@$march1994" 'files/100% Free/doom.zip'
  rm files/utils/FILES.STM
  local free="$windows_work\\files\\100% Free"
  (cd start && "$wine" cmd /c "$windows_work\\bin\\stamp-areas.bat" \
    "$windows_work\\files\\utils" "$free" >../out.txt 2>../err.txt)
  status=$?
  expect_bytes out.txt ''
  {
    record TEDIT21.ZIP 5 03/05/94 'Tiny editor'
    printf 'OLDSTUFF.ZIP Withdrawn\r\n'
  } >expected.bbs
  expect_same expected.bbs files/utils/FILES.STM
  printf "%s: warning: '%s' not found, skipped.\r\n" \
    "$windows_work\\bin\\areastamp.exe" \
    "$windows_work\\files\\utils/oldstuff.zip" | tr 'A-Z' 'a-z' >expected.err
  expect_same expected.err files/utils/areastamp.log
  if [ "$status" -eq 0 ]; then
    expect_bytes err.txt ''
    record DOOM.ZIP 4 03/05/94 Shareware >expected.bbs
    expect_same expected.bbs 'files/100% Free/FILES.STM'
  else
    echo "this cmd did not pass the % of '$free':"
    cat err.txt
    expect_status 1 "a name this cmd cannot pass"
    grep -q '^stamp-areas: no folder ".*", not stamped'$'\r''$' err.txt &&
      [ "$(wc -l <err.txt)" -eq 1 ] && ! grep -q -F "$free" err.txt ||
      fail "not said that the name did not reach the batch file whole"
    [ ! -e 'files/100% Free/areastamp.log' ] || fail "100% Free was written"
  fi
}

if [ "$test_name" = --list ]; then
  declare -F | awk -v in_process=" $in_process_tests " '$3 ~ /^[A-Z]/ {
    print $3, index(in_process, " " $3 " ") ? "tests" : "program" }'
  exit 0
fi
"$test_name"
exit $failed
