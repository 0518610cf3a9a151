#!/bin/bash
# Runs the built program where sysops keep their areas: file systems that
# the test mounts itself (exFAT and FAT images, sshfs over an OpenSSH
# server on 127.0.0.1, an rclone mount, a Samba share through smbnetfs), a
# slow mount that a signal interrupts, and the local disk under resource
# limits. On each it checks that the list is never cut, whatever name OUT
# gives it, and that a run that fails leaves an existing OUT as it was and
# no file of its own behind.
#
#   bash tests/mounts_test.sh PROGRAM SLOWFS KIND
#   bash tests/mounts_test.sh --list
#
# KIND is exfat, fat, sshfs, rclone, smbnetfs, powercut, signals or limits,
# each a branch of the "case $kind" below, which --list prints one a line
# (the build makes a test of each); SLOWFS is the slow mount's program (may
# be empty: then "signals" is skipped, and so is the signal on the share).
# Each check prints one "ok" or "not ok" line. The exit status is 0 when all passed,
# 1 when one failed, 77 (skipped) when the machine lacks what KIND needs
# (root, /dev/fuse, a loop device, a package), with the reason. Whatever a
# case mounts or starts is stopped when the script ends, however it ends.
set -u
if [ "${1:-}" = --list ]; then
  sed -n '/^case \$kind in$/,/^esac$/s/^  \([a-z0-9]*\))$/\1/p' "$0"
  exit
fi
program=${1:?usage: bash tests/mounts_test.sh PROGRAM SLOWFS KIND}
slowfs=${2?}
kind=${3:?}
case $program in /*) ;; *) program=$PWD/$program ;; esac
export TZ=UTC LC_ALL=C

passed=0
status=0
failed=0

# Cleanups run last first when the script exits, on every path: a failed
# check, a stopped run (INT, TERM, HUP, a closed pipe) or the end. at_exit
# leaves the cleanup's number in $cleanup, for done_with once the script
# has done it itself (a process ended and waited for: its number may be
# another's by the end).
cleanups=()
at_exit() {
  cleanup=${#cleanups[@]}
  cleanups+=("$1")
}
done_with() { cleanups[$1]=:; }
run_cleanups() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
    eval "${cleanups[i]}" >/dev/null 2>&1
  done
  cleanups=()
}
trap run_cleanups EXIT
trap 'exit 1' INT TERM HUP PIPE

skip() {
  echo "skip - $kind: $*"
  exit 77
}
need_root() { [ "$(id -u)" -eq 0 ] || skip "not root"; }
need_fuse() { [ -c /dev/fuse ] || skip "no /dev/fuse"; }
need() { # need COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || skip "no $1 (Debian package $2)"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/areastamp-mounts-XXXXXX") || exit 1
at_exit "rm -rf '$work'"

# waits up to ten seconds for COMMAND... to succeed.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# unmount DIR: lazily when it is busy, so that nothing keeps it.
unmount() {
  mountpoint -q "$1" || return 0
  fusermount3 -u "$1" 2>/dev/null || fusermount -u "$1" 2>/dev/null ||
    umount "$1" 2>/dev/null || umount -l "$1"
}

# stop PID: the process group that PID leads (a daemon started by setsid,
# with the children it made), TERM, then KILL after two seconds.
stop() {
  kill -- "-$1" 2>/dev/null || return 0
  wait_for_gone "-$1" 40 || kill -9 -- "-$1" 2>/dev/null
}
wait_for_gone() { # PID (or -PGID) TICKS (of 50 ms)
  local i
  for ((i = 0; i < $2; i++)); do
    alive "$1" || return 0
    sleep 0.05
  done
  return 1
}
# alive PID (or -PGID): whether that process (or one of the group) is left,
# zombies aside: orphans wait for the machine's first process to reap them.
alive() {
  local id=${1#-} field=pid
  [ "$id" = "$1" ] || field=pgid
  ps -e -o "$field=,stat=" |
    awk -v id="$id" '$1 == id && $2 !~ /^Z/ { left = 1 } END { exit !left }'
}

# start_daemon MOUNTPOINT COMMAND...: starts a file system in the
# foreground (in the background of this script), waits for its mount and
# registers its unmount and its end; its process id in $daemon.
start_daemon() {
  local mnt=$1
  shift
  setsid "$@" >>"$work/daemons.log" 2>&1 </dev/null &
  daemon=$!
  at_exit "stop $daemon"
  daemon_cleanup=$cleanup
  at_exit "unmount '$mnt'"
  if ! wait_for mountpoint -q "$mnt"; then
    echo "not ok - $kind: $* did not mount"
    tail -5 "$work/daemons.log"
    exit 1
  fi
}

check() { # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $kind: $what"
  else
    failed=$((failed + 1))
    echo "not ok - $kind: $what"
    echo "  status $status, stderr: $(cat "$work/err")"
  fi
}
same() { cmp -s "$1" "$2"; }

# The list, its area, and what the program makes of it.
list_bytes() {
  printf '*** Area ***\r\nFOO.ZIP  a file\r\nBAR.ZIP  another\r\n'
  printf '  continued\r\nGONE.ZIP missing\r\n\032'
}
stamped_bytes() {
  printf '*** Area ***\r\nFOO.ZIP             3 03/05/94 a file\r\n'
  printf 'BAR.ZIP             5 12/25/31 another\r\n'
  printf '  continued\r\nGONE.ZIP missing\r\n'
}
list_bytes >"$work/list"
stamped_bytes >"$work/stamped"
printf 'the last good output\r\n' >"$work/old"

# make_area ROOT: ROOT/FILES.BBS and ROOT/AREA, one name of it found only
# by its other case.
make_area() {
  mkdir -p "$1/AREA" &&
    printf abc >"$1/AREA/FOO.ZIP" && touch -d @762868800 "$1/AREA/FOO.ZIP" &&
    printf hello >"$1/AREA/Bar.Zip" &&
    touch -d @1955952000 "$1/AREA/Bar.Zip" &&
    cp "$work/list" "$1/FILES.BBS"
}

# run LIST DIR OUT: the program's status in $status, its stderr in
# $work/err.
run() {
  (exec -a areastamp "$program" "$@") >"$work/stdout" 2>"$work/err" </dev/null
  status=$?
}
names() { (cd "$1" && LC_ALL=C ls -a); }
missing_only() { # the run warned of gone.zip and of nothing else
  [ "$(grep -c . "$work/err")" -eq 1 ] &&
    grep -q "warning: '.*/gone\.zip' not found, skipped\.$" "$work/err"
}

# fails WHAT: the run failed with status 1 and said only WHAT.
fails() { [ "$status" -eq 1 ] && [ "$(cat "$work/err")" = "areastamp: $1" ]; }
refused() { fails "couldn't create '$1'"; }
# made OUT: a complete run that left the stamped list in OUT.
made() { [ "$status" -eq 0 ] && same "$1" "$work/stamped" && missing_only; }
as_listed() { # FILE...: each has the list's bytes
  local f
  for f; do same "$f" "$work/list" || return 1; done
}
whole() { # FILE...: each has the list's bytes or the whole stamped list
  local f
  for f; do same "$f" "$work/list" || same "$f" "$work/stamped" || return 1; done
}

# normal_runs ROOT: an existing OUT replaced, a new one made, nothing else
# left in the folder.
normal_runs() {
  local root=$1
  cp "$work/old" "$root/OUT.BBS"
  names "$root" >"$work/before"
  run "$root/FILES.BBS" "$root/AREA" "$root/OUT.BBS"
  check "an existing OUT is replaced by the stamped list" made "$root/OUT.BBS"
  names "$root" >"$work/after"
  check "nothing else is left beside it" same "$work/before" "$work/after"
  run "$root/FILES.BBS" "$root/AREA" "$root/NEW.BBS"
  check "a new OUT is made" made "$root/NEW.BBS"
  names "$root" | grep -vx NEW.BBS >"$work/after"
  check "and nothing else" same "$work/before" "$work/after"
  check "the list is as it was" as_listed "$root/FILES.BBS"
  rm -f "$root/OUT.BBS" "$root/NEW.BBS"
}

# other_name ROOT LISTNAME OUT refused|whole [SERVER_LIST]: OUT names the
# list ROOT/LISTNAME another way. "refused": the program can tell, and must
# refuse before writing anything. "whole": it may not be able to tell; the
# list may then be replaced by its whole stamped copy, but never cut or
# left partial. SERVER_LIST is the list as the server holds it, checked
# too. In either case nothing of the run's is left in the list's folder.
other_name() {
  local root=$1 list=$1/$2 out=$3 expect=$4 server=${5:-}
  # Only when a row before cut it: fusefat cannot truncate a file without
  # damaging the FAT.
  same "$list" "$work/list" || cp "$work/list" "$list"
  names "${held_in:-$root}" >"$work/before"
  run "$list" "$root/AREA" "$out"
  local what="OUT ${out#"$work"/} for ${list#"$work"/}"
  # What a mount writes back to its server, it may write after the run.
  [ -z "$server" ] || wait_for same "$list" "$server"
  if [ "$expect" = refused ]; then
    check "$what: refused" refused "$out"
    # By either name: a mount may show one of them from its cache.
    check "$what: the list as it was" as_listed "$list" "$out"
    [ -z "$server" ] ||
      check "$what: the server's list as it was" as_listed "$server"
  else
    if refused "$out"; then
      check "$what: refused" true
    else
      check "$what: refused, or OUT stamped" made "$out"
    fi
    [ -z "$server" ] || check "$what: the server's list whole" whole "$server"
    # A mount that could not tell shows the server's new file through what
    # it cached of the old one (its size, say) until its cache expires.
    check "$what: the list whole" wait_for whole "$list" "$out"
  fi
  # A mount may show the run's file for a moment after it was removed.
  check "$what: nothing left behind" wait_for left_as "$work/before" \
    "${held_in:-$root}"
}

# left_as BEFORE FOLDER: the folder holds the names listed in BEFORE.
left_as() {
  names "$2" >"$work/after"
  same "$1" "$work/after"
}

# slow_area: $work/slow.bbs, whose area $work/slow/AREA is on a mount that
# delays each query by 20 ms, with enough names that a signal lands mid-run.
slow_area() {
  [ -n "$slowfs" ] || skip "the build found no libfuse3 (Debian package libfuse3-dev) for slowfs"
  mkdir -p "$work/backing/AREA" "$work/slow" || exit 1
  for i in $(seq 1000 2999); do
    : >"$work/backing/AREA/F$i.ZIP"
    printf 'F%s.ZIP  a file\r\n' "$i"
  done >"$work/slow.bbs"
  start_daemon "$work/slow" "$slowfs" "$work/backing" "$work/slow" 20000
}

# has_new_file PID FOLDER: the run PID has its new file open in FOLDER,
# named or not: it is under way, its queries on the slow area ahead.
has_new_file() {
  local fd target
  for fd in "/proc/$1/fd/"*; do
    target=$(readlink "$fd") || continue
    case $target in "$2"/.areastamp-* | "$2/#"*) return 0 ;; esac
  done
  return 1
}

# interrupted_runs FOLDER SIG...: each signal ends a run on the slow area
# whose OUT is in FOLDER, as the signal would, leaving OUT as it was and
# nothing of the run's.
interrupted_runs() {
  local folder=$1 out=$1/OUT.BBS sig pid
  shift
  # SIGQUIT and SIGXCPU would leave a core file.
  ulimit -c 0
  for sig in "$@"; do
    cp "$work/old" "$out"
    names "$folder" >"$work/before"
    # A shell's background job has SIGINT and SIGQUIT ignored; a sysop's
    # run has not.
    env --default-signal=INT,QUIT,TERM,HUP "$program" "$work/slow.bbs" \
      "$work/slow/AREA" "$out" >/dev/null 2>"$work/err" </dev/null &
    pid=$!
    at_exit "kill -9 $pid"
    if ! wait_for has_new_file "$pid" "$(realpath "$folder")" ||
      ! kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null
      wait "$pid"
      done_with "$cleanup"
      check "SIG$sig: the run is under way with its new file" false
      continue
    fi
    check "SIG$sig: OUT as it was while the run went on" same "$out" "$work/old"
    kill -s "$sig" "$pid"
    wait_for_gone "$pid" 100
    check "SIG$sig: the run ends within 5 s" wait_for_gone "$pid" 1
    kill -9 "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    done_with "$cleanup"
    check "SIG$sig: ends the run as the signal does" \
      [ "$status" -eq $((128 + $(kill -l "$sig"))) ]
    check "SIG$sig: OUT as it was" same "$out" "$work/old"
    check "SIG$sig: nothing left beside it" \
      wait_for left_as "$work/before" "$folder"
  done
}

# loop_image SIZE MKFS...: an image of SIZE made by MKFS, on a loop device
# whose name is left in $loop.
loop_image() {
  need_root
  need_fuse
  need losetup mount
  [ -e /dev/loop-control ] || skip "no loop devices"
  truncate -s "$1" "$work/image" || exit 1
  shift
  "$@" "$work/image" >/dev/null 2>&1 || {
    echo "not ok - $kind: $* failed"
    exit 1
  }
  loop=$(losetup -f --show "$work/image" 2>/dev/null) ||
    skip "no free loop device"
  at_exit "losetup -d $loop"
}

case $kind in
  exfat)
    need mkfs.exfat exfatprogs
    need mount.exfat-fuse exfat-fuse
    loop_image 8M mkfs.exfat
    mnt=$work/mnt
    mkdir "$mnt" "$work/bind"
    start_daemon "$mnt" mount.exfat-fuse -d "$loop" "$mnt"
    make_area "$mnt" || exit 1
    normal_runs "$mnt"
    other_name "$mnt" FILES.BBS "$mnt/files.bbs" refused
    other_name "$mnt" FILES.BBS "$mnt/Files.Bbs" refused
    other_name "$mnt" FILES.BBS "$mnt/AREA/../files.bbs" refused
    # Letters beyond A to Z, which exFAT folds too.
    other_name "$mnt" "$(printf '\303\211T\303\211.BBS')" \
      "$mnt/$(printf '\303\251t\303\251.bbs')" refused
    # The same folder through a bind mount, in the other case too.
    mount --bind "$mnt" "$work/bind" || exit 1
    at_exit "umount -l '$work/bind'"
    other_name "$mnt" FILES.BBS "$work/bind/FILES.BBS" refused
    other_name "$mnt" FILES.BBS "$work/bind/files.bbs" refused
    ;;
  fat)
    need mkfs.fat dosfstools
    need fusefat fusefat
    need fsck.fat dosfstools
    loop_image 16M mkfs.fat -F 16
    mnt=$work/mnt
    mkdir "$mnt"
    start_daemon "$mnt" fusefat -f -o rw+ "$loop" "$mnt"
    make_area "$mnt" || exit 1
    normal_runs "$mnt"
    other_name "$mnt" FILES.BBS "$mnt/files.bbs" refused
    other_name "$mnt" FILES.BBS "$mnt/Files.Bbs" refused
    other_name "$mnt" FILES.BBS "$mnt/AREA/../files.bbs" refused
    unmount "$mnt" && stop "$daemon" && done_with "$daemon_cleanup"
    fsck.fat -n "$loop" >"$work/err" 2>&1
    check "the file system is sound after the runs" [ $? -eq 0 ]
    ;;
  sshfs)
    need_root
    need_fuse
    need sshfs sshfs
    need ssh-keygen openssh-client
    [ -x /usr/sbin/sshd ] || skip "no /usr/sbin/sshd (Debian package openssh-server)"
    need perl perl-base
    # A server of the test's own: its keys and configuration in the scratch
    # folder, root let in by the run's key only, on a free port.
    ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" &&
      ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" &&
      cp "$work/user_key.pub" "$work/authorized_keys" || exit 1
    # sshd refuses to start without its privilege separation folder.
    if [ ! -d /run/sshd ]; then
      mkdir -p /run/sshd && at_exit "rmdir /run/sshd"
    fi
    server=$work/server
    mkdir "$server" "$work/mnt" "$work/mnt2"
    for _ in 1 2 3; do
      port=$(perl -MIO::Socket::INET -e \
        'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:0")->sockport')
      cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
EOF
      setsid /usr/sbin/sshd -D -e -f "$work/sshd_config" \
        >>"$work/sshd.log" 2>&1 </dev/null &
      sshd=$!
      at_exit "stop $sshd"
      sshd_cleanup=$cleanup
      echo "[127.0.0.1]:$port $(cat "$work/host_key.pub")" >"$work/known_hosts"
      ssh_command="ssh -F none -i $work/user_key -o IdentitiesOnly=yes \
-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes \
-o BatchMode=yes -p $port"
      # shellcheck disable=SC2086 # the command line as sshfs takes it
      wait_for $ssh_command root@127.0.0.1 true && break
      stop "$sshd"
      done_with "$sshd_cleanup"
      sshd=
    done
    if [ -z "$sshd" ]; then
      echo "not ok - sshfs: sshd did not start: $(cat "$work/sshd.log")"
      exit 1
    fi
    for m in mnt mnt2; do
      start_daemon "$work/$m" sshfs -f -o ssh_command="$ssh_command" \
        "root@127.0.0.1:$server" "$work/$m"
    done
    mnt=$work/mnt
    make_area "$mnt" || exit 1
    normal_runs "$mnt"
    # A hard link made on the server, a second mount of the folder, the
    # server's own path: sshfs gives each path a number of its own.
    ln "$server/FILES.BBS" "$server/HARD.BBS" || exit 1
    other_name "$mnt" FILES.BBS "$mnt/HARD.BBS" whole "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$work/mnt2/FILES.BBS" whole "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$server/FILES.BBS" whole
    ;;
  rclone)
    need_root
    need_fuse
    need rclone rclone
    need fusermount3 fuse3
    server=$work/server
    mkdir "$server" "$work/mnt" "$work/mnt2"
    # Written back at once when closed, folders read again after a second;
    # nothing of the machine's own configuration or cache used.
    for m in mnt mnt2; do
      start_daemon "$work/$m" rclone mount --config "$work/rclone.conf" \
        --cache-dir "$work/cache-$m" --vfs-case-insensitive \
        --vfs-cache-mode writes --vfs-write-back 0s --dir-cache-time 1s \
        "$server" "$work/$m"
    done
    mnt=$work/mnt
    make_area "$mnt" || exit 1
    normal_runs "$mnt"
    # What is left is what the server holds: rclone's own listing may show
    # a file removed just after it was closed for a while, though the server
    # never had it.
    held_in=$server
    other_name "$mnt" FILES.BBS "$mnt/files.bbs" refused "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$mnt/Files.Bbs" refused "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$work/mnt2/FILES.BBS" whole "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$server/FILES.BBS" whole
    ;;
  smbnetfs)
    need_root
    need_fuse
    need smbnetfs smbnetfs
    [ -x /usr/sbin/smbd ] || skip "no /usr/sbin/smbd (Debian package samba)"
    need flock util-linux
    # smbnetfs reaches servers on port 445 only: one such test at a time on
    # the machine (another build's, say), by a lock on the server's program
    # that leaves no file behind.
    exec 9</usr/sbin/smbd || exit 1
    flock -w 60 9 || skip "another test held 127.0.0.1:445 for a minute"
    port_open() { (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; }
    port_open && skip "something else serves 127.0.0.1:445"
    # A server of the test's own, everything of it in the scratch folder:
    # one folder shared twice, as root, with no password.
    server=$work/server
    mkdir -p "$server" "$work/mnt" "$work/home/.smb" \
      "$work/samba/"{state,private,lock,cache,pid,log} || exit 1
    cat >"$work/smb.conf" <<EOF
[global]
  smb ports = 445
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  server role = standalone server
  map to guest = Bad User
  guest account = root
  state directory = $work/samba/state
  private dir = $work/samba/private
  lock directory = $work/samba/lock
  cache directory = $work/samba/cache
  pid directory = $work/samba/pid
  ncalrpc dir = $work/samba/state/ncalrpc
  log file = $work/samba/log/%m.log
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[area]
  path = $server
  guest ok = yes
  guest only = yes
  read only = no
  force user = root
[again]
  copy = area
EOF
    printf '[global]\n  client min protocol = SMB2\n' >"$work/home/.smb/smb.conf"
    printf 'auth "guest" ""\nsmb_query_browsers false\n' \
      >"$work/home/.smb/smbnetfs.conf"
    chmod 600 "$work/home/.smb/smbnetfs.conf"
    setsid /usr/sbin/smbd -F --no-process-group -s "$work/smb.conf" \
      --debug-stdout -d 1 >>"$work/smbd.log" 2>&1 </dev/null &
    smbd=$!
    at_exit "stop $smbd"
    if ! wait_for port_open; then
      echo "not ok - smbnetfs: smbd did not start: $(tail -5 "$work/smbd.log")"
      exit 1
    fi
    HOME=$work/home start_daemon "$work/mnt" smbnetfs "$work/mnt" -f
    mnt=$work/mnt/127.0.0.1/area
    wait_for ls "$mnt" || {
      echo "not ok - smbnetfs: the share cannot be read"
      exit 1
    }
    make_area "$mnt" || exit 1
    normal_runs "$mnt"
    other_name "$mnt" FILES.BBS "$mnt/files.bbs" refused "$server/FILES.BBS"
    ln "$server/FILES.BBS" "$server/HARD.BBS" &&
      ln -s FILES.BBS "$server/LINK.BBS" || exit 1
    other_name "$mnt" FILES.BBS "$mnt/HARD.BBS" whole "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$mnt/LINK.BBS" whole "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$work/mnt/127.0.0.1/again/FILES.BBS" whole \
      "$server/FILES.BBS"
    other_name "$mnt" FILES.BBS "$server/FILES.BBS" whole
    # A share cannot remove a file that is still open.
    if [ -n "$slowfs" ]; then
      slow_area
      interrupted_runs "$mnt" TERM QUIT USR1
    fi
    ;;
  powercut)
    # A power cut right after a run, as a copy of the disk's image taken
    # before anything else flushes it: the stamped OUT is there, and
    # nothing of the run's.
    need_root
    need mkfs.ext4 e2fsprogs
    need e2fsck e2fsprogs
    need losetup mount
    [ -e /dev/loop-control ] || skip "no loop devices"
    truncate -s 64M "$work/image" && mkfs.ext4 -q "$work/image" || exit 1
    mnt=$work/mnt
    mkdir "$mnt" "$work/copy"
    mount -o loop "$work/image" "$mnt" || skip "cannot mount a loop image"
    at_exit "umount -l '$mnt'"
    make_area "$mnt" || exit 1
    cp "$work/old" "$mnt/OUT.BBS" && sync
    run "$mnt/FILES.BBS" "$mnt/AREA" "$mnt/OUT.BBS"
    cp "$work/image" "$work/cut" || exit 1
    check "the run completes" [ "$status" -eq 0 ]
    e2fsck -fy "$work/cut" >/dev/null 2>&1
    mount -o loop,ro "$work/cut" "$work/copy" || exit 1
    at_exit "umount -l '$work/copy'"
    check "after the cut, OUT is the stamped list" \
      same "$work/copy/OUT.BBS" "$work/stamped"
    names "$mnt" >"$work/before"
    check "after the cut, nothing of the run's is there" \
      left_as "$work/before" "$work/copy"
    ;;
  signals)
    need_root
    need_fuse
    slow_area
    mkdir "$work/out" || exit 1
    # Every signal that ends a run, SIGKILL too: on a local disk the new
    # file has no name until it takes OUT's place.
    interrupted_runs "$work/out" TERM INT HUP QUIT USR1 ALRM XCPU KILL
    ;;
  limits)
    # The local disk, under a file size limit and descriptor limits.
    mkdir "$work/out" || exit 1
    make_area "$work" || exit 1
    for i in $(seq 1 100); do
      printf 'FOO.ZIP  a file\r\n' >>"$work/long.bbs"
    done
    out=$work/out/OUT.BBS
    for what in existing new; do
      rm -f "$out"
      [ $what = new ] || cp "$work/old" "$out"
      names "$work/out" >"$work/before"
      # 1 KiB: the list's first lines fit, not all of them.
      (ulimit -f 1 && exec -a areastamp "$program" "$work/long.bbs" \
        "$work/AREA" "$out") >/dev/null 2>"$work/err" </dev/null
      status=$?
      check "ulimit -f, $what OUT: couldn't write" fails "couldn't write '$out'"
      if [ $what = new ]; then
        check "ulimit -f, new OUT: not made" [ ! -e "$out" ]
      else
        check "ulimit -f, existing OUT: as it was" same "$out" "$work/old"
      fi
      names "$work/out" >"$work/after"
      check "ulimit -f, $what OUT: nothing left behind" \
        same "$work/before" "$work/after"
    done
    # Each limit from none to plenty: the run either ends as it does
    # unlimited, or fails with status 1 and says what it could not open,
    # leaving OUT as it was. Some limit must reach DIR or its listing.
    could_not_open() {
      fails "couldn't search '$work/AREA'" ||
        fails "couldn't open '$work/FILES.BBS'" || fails "couldn't create '$1'"
    }
    # Counted from a run that holds only its standard streams, whatever the
    # test was handed (ctest and make hand on descriptors of their own).
    only_standard_streams() {
      local fd
      for fd in "/proc/$BASHPID/fd/"*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
      done
      return 0
    }
    cp "$work/old" "$out"
    names "$work/out" >"$work/before"
    searched=0
    for n in $(seq 4 16); do
      (only_standard_streams && ulimit -n "$n" &&
        exec -a areastamp "$program" "$work/FILES.BBS" "$work/AREA" "$out") \
        >/dev/null 2>"$work/err" </dev/null
      status=$?
      # Below some limit the loader cannot load the program at all.
      if [ "$status" -eq 127 ] && grep -q 'shared librar' "$work/err"; then
        continue
      fi
      if [ "$status" -eq 0 ]; then
        check "ulimit -n $n: a complete run" made "$out"
        cp "$work/old" "$out"
        continue
      fi
      fails "couldn't search '$work/AREA'" && searched=1
      check "ulimit -n $n: status 1, and what could not be opened" \
        could_not_open "$out"
      check "ulimit -n $n: OUT as it was" same "$out" "$work/old"
      names "$work/out" >"$work/after"
      check "ulimit -n $n: nothing left behind" \
        same "$work/before" "$work/after"
    done
    check "some descriptor limit fails the search of DIR" [ $searched -eq 1 ]
    ;;
  *)
    echo "not ok - unknown kind $kind"
    exit 1
    ;;
esac

echo "$kind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
