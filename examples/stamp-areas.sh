#!/bin/sh
# sh stamp-areas.sh AREA...: renews the stamped list of each area folder,
# as a nightly job (cron) would run it: sh stamp-areas.sh /bbs/files/*/
#
# Each AREA holds its master list FILES.BBS, which areastamp only reads.
# The run writes FILES.NEW, and only a run that ended with status 0
# replaces FILES.STM, the stamped list that the board shows. The warnings,
# and the message of a run that failed, are in the area's areastamp.log,
# which each run starts anew. Silent when every area was done; otherwise one
# line for each area that was not, and status 1.

# cron's PATH (/usr/bin:/bin) lacks /usr/local/bin, where the .tar.gz puts
# the program; the Debian package's /usr/bin comes first.
PATH=${PATH:-/usr/bin:/bin}:/usr/local/bin
export PATH

status=0
for area in "$@"; do
  # A */ glob keeps the slash: without it the messages show dir/name.
  while [ "${area%/}" != "$area" ] && [ "$area" != / ]; do
    area=${area%/}
  done
  log=$area/areastamp.log
  if ! true 2>/dev/null >"$log"; then
    echo "stamp-areas.sh: cannot write $log; $area not stamped" >&2
    status=1
  elif areastamp "$area/FILES.BBS" "$area" "$area/FILES.NEW" 2>"$log"; then
    mv -f -- "$area/FILES.NEW" "$area/FILES.STM" || status=1
  else
    echo >>"$log" # the message that ended the run has no line end
    echo "areastamp failed in $area; see $log" >&2
    status=1
  fi
done
exit $status
