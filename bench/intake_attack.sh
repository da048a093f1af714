# The command intake and Undo attacked at every point: each way a command arrives (a command file,
# a link, a link through the running instance's socket, the mirror) with the application ended
# between delivery and run, while a write of its state fails at the queue, the record of the
# commands run, the settings, the cut session, the dimmed icons' record, the history, the record
# of authorized folders or the mirror's own store (ENOSPC, EIO, EROFS), or with a lock held by
# another program: the state folder's from before the start and after it, the queue's, the dimmed icons'
# record's, the mirror's (each client answered within 2 s, the main loop turning); a paste behind a staging
# that failed; a move killed before its record was written, with its record refused, and with its
# state's volume full (a small tmpfs, fs-zoo's ext4-fewinodes and ext4-fewblocks), each followed by
# a restart and Undo; the real application killed just before and just after each write it makes
# of its state while it takes commands by each way (the Services too), then started again; and all
# of it with the state folder on every kind of volume fs-zoo makes. Each command must run exactly
# once, in order; Undo must revert the last operation the user saw or refuse with the reason.
#
# Each case runs alone under a watchdog: one that outlives QUORVEX_CASE_LIMIT seconds (default
# 300; QUORVEX_KILL_WALK_LIMIT, default 1800, for the walk of kills, which starts the application
# some hundred times) is killed with what it left running, reported as hung with what its processes and the
# volume's FUSE server were doing, and the walk goes on (a FUSE volume is mounted afresh first).
#
# Runs the test programs of a build with tests (QUORVEX_TEST_BUILD, default ./build); the volumes
# need root; QUORVEX_ZOO_KINDS names fewer kinds (default: every kind and the default temporary
# folder, which runs only when named "default" among them), QUORVEX_CASES fewer cases
# (an extended regular expression over Suite.Case names), QUORVEX_APP_FILTER other application
# cases (a gtest filter, in place of the intake's). Sourced by scripts/bench, or run alone:
# bash bench/intake_attack.sh
tests="${QUORVEX_TEST_BUILD:-$PWD/build}/tests"
hostile="${QUORVEX_HOSTILE:-$PWD/../shared/hostile}"
caseLimit="${QUORVEX_CASE_LIMIT:-300}"
killWalkLimit="${QUORVEX_KILL_WALK_LIMIT:-1800}"
spinLimit="${QUORVEX_SPIN_LIMIT:-20}"
ticksPerSecond="$(getconf CLK_TCK)"
appFilter="${QUORVEX_APP_FILTER:-CommandWaysTests.*:CoordinatorCommandsTests.CommandsWaitingForALargeStaging*:CoordinatorCommandsTests.AStateFolderLockedElsewhere*:CoordinatorCommandsTests.APasteDoesNotWaitForDimmedIconRecords*:CoordinatorPasteTests.AFailedStaging*:UnrecordedPasteTests.*:ServicesPromptTests.*:StateWriteKillTests.*}"
moveFilter='UnrecordedMoveTests.*'

if [ ! -x "$tests/app_tests" ] || [ ! -x "$tests/transfer_tests" ]; then
  echo "intake attack: no test programs in $tests (build with tests first, or set QUORVEX_TEST_BUILD)"
  return 0 2>/dev/null || exit 0
fi

# Short folder names throughout: the tests' runtime folders lie some levels below each volume, and
# a Unix socket's path may not pass 107 bytes.
zoo="$(mktemp -d "${TMPDIR:-/tmp}/qia-XXXXXX")"
# The runtime folders (and the private buses' sockets) stay on a memory volume, as a session's
# runtime folder does; only the state, which lives in the home folder, goes on the zoo's volume.
runtimeBase="$(mktemp -d /dev/shm/qir-XXXXXX 2>/dev/null || mktemp -d "${TMPDIR:-/tmp}/qir-XXXXXX")"
logs="$zoo-logs"
mkdir -p "$logs"
cleanupZoo() { "$hostile/fs-zoo" down "$zoo" >/dev/null 2>&1 || "$hostile/fs-zoo" down "$zoo" --lazy >/dev/null 2>&1; rm -rf "$zoo" "$zoo-default" "$runtimeBase"; }
trap cleanupZoo EXIT

# One line per volume: KIND PATH FEATURES; a kind this machine cannot make is left out, with its
# reason on stderr.
zooKinds="$(tr ',' '\n' <<<"${QUORVEX_ZOO_KINDS:-}" | grep -vx default | paste -sd, || true)"
volumes=""
if [ -z "${QUORVEX_ZOO_KINDS:-}" ] || [ -n "$zooKinds" ]; then
  volumes="$("$hostile/fs-zoo" up "$zoo" ${zooKinds:+--kinds "$zooKinds"} 2>"$zoo.skipped" || true)"
fi
fullVolumes=""
while read -r kind path _; do
  case "$kind" in ext4-fewinodes|ext4-fewblocks) fullVolumes="$fullVolumes $path" ;; esac
done <<<"$volumes"

# The cases of PROGRAM that FILTER selects, one full name a line.
listCases() {
  "$1" --gtest_list_tests --gtest_filter="$2" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { print suite $1 }' | { grep -E -- "${QUORVEX_CASES:-.}" || true; }
}
appCases="$(listCases "$tests/app_tests" "$appFilter")"
moveCases="$(listCases "$tests/transfer_tests" "$moveFilter")"

# The FUSE server process serving the volume at PATH, if any.
fuseServerOf() { ps -e -o pid=,args= | awk -v at="$1" '$NF == at && ($2 ~ /fuse/) { print $1 }'; }

# The processes of session SID, one id a line.
sessionMembers() { ps -e -o pid=,sid= | awk -v sid="$1" '$2 == sid { print $1 }'; }

# Whether a task of session SID waits in the kernel for a FUSE server's answer; prints each such
# task with its system call, so that a wait that goes on can be told from many short ones.
fuseWaits() {
  local member task found=1
  for member in $(sessionMembers "$1"); do
    for task in /proc/"$member"/task/*; do
      if grep -qs request_wait_answer "$task/wchan"; then
        echo "${task##*/} $(cat "$task/syscall" 2>/dev/null)"
        found=0
      fi
    done
  done
  return $found
}

# The processor time the processes PIDS have used, in clock ticks.
cpuTicks() {
  local pid total=0
  for pid in "$@"; do total=$((total + $(awk '{ print $14 + $15 }' /proc/"$pid"/stat 2>/dev/null || echo 0))); done
  echo "$total"
}

# What KIND's FUSE server is known to do wrong, shown on its volume at PATH in a few dozen calls;
# one line each, joined by "; ". Prints nothing when it holds.
knownServerFault() {
  local kind="$1" probe="$2/fault-probe" faults=()
  case "$kind" in *fuse*) ;; *) return 0 ;; esac
  mkdir "$probe" 2>/dev/null || return 0
  local long index left server first="" last=""
  long="$(printf 'x%.0s' $(seq 44))"
  # fusefat leaves a removed long name behind when its entries straddle two clusters of the
  # folder, and spins without end when asked to remove what is left; which is never touched here.
  mkdir "$probe/ghosts"
  for index in $(seq -w 1 16); do mkdir "$probe/ghosts/$long$index"; done
  for index in $(seq -w 1 16); do rmdir "$probe/ghosts/$long$index"; done
  left="$(find "$probe/ghosts" -mindepth 1 -maxdepth 1 | wc -l)"
  if [ "$left" -gt 0 ]; then
    faults+=("it left $left of 16 removed folders with 46-character names behind and spins removing such a name")
  fi
  # fusefat refuses every new name (ENOENT) in a folder once the files renamed in it (as a
  # queue's staged files are renamed to their names) grew it into its second cluster.
  mkdir "$probe/renamed"
  for index in $(seq -w 1 16); do
    if ! echo staged 2>/dev/null >"$probe/renamed/.$long$index.partial"; then
      faults+=("it refuses new names (No such file or directory) in a folder once $((10#$index - 1)) files with long names were renamed in it")
      break
    fi
    mv "$probe/renamed/.$long$index.partial" "$probe/renamed/$long$index.json"
  done
  # fusefat reads the whole folder, a byte a call, for every short name it tries when it makes a
  # long name: a folder of hundreds of long names takes minutes for each name more. Counted in
  # the server's reads, which a busy machine does not change.
  server="$(fuseServerOf "$2" | head -1)"
  if [ -n "$server" ] && [ -r "/proc/$server/io" ]; then
    mkdir "$probe/many"
    for index in $(seq -w 1 64); do
      local before after
      before="$(awk '/^syscr/ { print $2 }' "/proc/$server/io")"
      mkdir "$probe/many/$long$index"
      after="$(awk '/^syscr/ { print $2 }' "/proc/$server/io")"
      if [ -z "$first" ]; then first=$((after - before)); fi
      last=$((after - before))
    done
    if [ "$last" -gt $((first * 20)) ]; then
      faults+=("making the 64th long name in one folder took it $last reads, the first $first")
    fi
  fi
  if [ ${#faults[@]} -gt 0 ]; then
    local IFS=";"
    echo "its FUSE server: ${faults[*]}" | sed 's/;/; /g'
  fi
}

# What a hung case's processes and the FUSE server of its volume were doing, before they are killed.
describeHang() {
  local sid="$1" volumePath="$2" headline="$3" pid server
  echo "--- $headline; its processes:"
  for pid in $(sessionMembers "$sid"); do
    ps -o pid=,stat=,pcpu=,wchan:32=,args= -p "$pid" | cut -c1-200
    for task in /proc/"$pid"/task/*; do
      [ -r "$task/stack" ] && sed "s|^|    ${task##*/}: |" "$task/stack" | head -12
    done
  done
  for server in $(fuseServerOf "$volumePath"); do
    echo "--- the volume's FUSE server:"
    ps -o pid=,stat=,pcpu=,time=,wchan:32=,args= -p "$server"
    echo "--- its system calls over 3 s:"
    timeout 3 strace -f -c -p "$server" 2>&1 | head -20
    echo "--- its threads:"
    gdb -batch -p "$server" -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)' | head -40
  done
}

# runCase LOG PROGRAM NAME VOLUME VAR=VALUE...: runs one case alone in a session of its own;
# returns 0 passed, 1 failed, 2 hung, 3 stopped while the volume's FUSE server spun on one request
# of it for spinLimit seconds (killed with everything it started in both; spinLogBytes is then
# how long the log was when that request was first seen waiting).
runCase() {
  local log="$1" program="$2" name="$3" volumePath="$4" pid start member outcome=""
  local waiting="" waitingSince=0 ticksThen=0 now limit="$caseLimit"
  shift 4
  case "$name" in StateWriteKillTests.*) limit="$killWalkLimit" ;; esac
  echo "=== $name" >>"$log"
  setsid env "$@" taskset -c 2-7 "$program" --gtest_filter="$name" >>"$log" 2>&1 &
  pid=$!
  start=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      describeHang "$pid" "$volumePath" "hung after ${limit}s" >>"$log" 2>&1
      outcome=2
    elif [ -n "$volumePath" ] && now="$(fuseWaits "$pid")"; then
      # The tasks first seen waiting still in the same calls (others may have joined them), and
      # the server busy all along.
      if [ -z "$waiting" ] || grep -Fxvq -f <(printf '%s\n' "$now") <<<"$waiting"; then
        waiting="$now" waitingSince=$SECONDS ticksThen="$(cpuTicks $(fuseServerOf "$volumePath"))"
        spinLogBytes="$(stat -c %s "$log")"
      elif [ $((SECONDS - waitingSince)) -ge "$spinLimit" ] &&
        [ $(($(cpuTicks $(fuseServerOf "$volumePath")) - ticksThen)) -ge $((spinLimit * ticksPerSecond * 3 / 4)) ]; then
        describeHang "$pid" "$volumePath" "waited ${spinLimit}s on one request while the FUSE server spun" >>"$log" 2>&1
        outcome=3
      fi
    else
      waiting=""
    fi
    if [ -n "$outcome" ]; then
      for member in $(sessionMembers "$pid"); do kill -KILL "$member" 2>/dev/null; done
      # A process waiting in the kernel on a spinning FUSE server dies only once that server does.
      for member in $(fuseServerOf "$volumePath"); do kill -KILL "$member" 2>/dev/null; done
      wait "$pid" 2>/dev/null
      return "$outcome"
    fi
    sleep 1
  done
  wait "$pid" && return 0
  return 1
}

# A FUSE volume a hung case leaves behind may still be busy or its server spinning: its server is
# ended and the volume mounted afresh, with its files, before the next case.
remountAfterHang() {
  local kind="$1" volumePath="$2" server
  for server in $(fuseServerOf "$volumePath"); do kill -KILL "$server" 2>/dev/null; done
  case "$kind" in
    *fuse*)
      "$hostile/fs-zoo" gone "$zoo" "$kind" --lazy >/dev/null 2>&1
      "$hostile/fs-zoo" back "$zoo" "$kind" >/dev/null 2>"$zoo.remount" ||
        echo "      (could not mount $kind again: $(tr '\n' ' ' <"$zoo.remount"))"
      rm -f "$zoo.remount"
      ;;
  esac
}

failures=0
# attack NAME KIND TMPDIR VOLUME: every case with the temporary folders (and with them the state
# folder) there, the runtime folders on the memory volume; one line of counts and one a fault. A
# case stopped while the volume's FUSE server spun is not runnable on that kind when the server's
# known fault shows on the volume (never a pass; a failure logged before the server began to spin
# still counts, one after it is the spin's).
attack() {
  local name="$1" kind="$2" tmp="$3" volumePath="$4" log="$logs/$2.log" passed=0 failed=0 hung=0 outcome
  local notRunnable=0 faults="" serverFault="" stopped
  mkdir -p "$tmp"
  : >"$log"
  if [ -n "$volumePath" ]; then serverFault="$(knownServerFault "$kind" "$volumePath")"; fi
  local common=(TMPDIR="$tmp" QUORVEX_TEST_RUNTIME_BASE="$runtimeBase" CI=true)
  while read -r program name2; do
    [ -n "$name2" ] || continue
    # Called in a list, so that scripts/bench's errexit leaves the watchdog's own checks alone.
    if [ "$program" = app ]; then
      runCase "$log" "$tests/app_tests" "$name2" "$volumePath" "${common[@]}" QUORVEX_FULL_WALK=1 && outcome=0 || outcome=$?
    else
      runCase "$log" "$tests/transfer_tests" "$name2" "$volumePath" "${common[@]}" \
        QUORVEX_FULL_VOLUMES="$fullVolumes" && outcome=0 || outcome=$?
    fi
    stopped="$outcome"
    if [ "$outcome" = 3 ]; then
      if [ -z "$serverFault" ]; then
        outcome=2
      elif head -c "$spinLogBytes" "$log" |
        awk '/^=== /{ failed = 0 } /^\[  FAILED  \]|: Failure$/{ failed = 1 } END{ exit !failed }'; then
        outcome=1
      fi
    fi
    case "$outcome" in
      0) passed=$((passed + 1)) ;;
      1) failed=$((failed + 1)); faults="$faults      failed: $name2"$'\n' ;;
      2) hung=$((hung + 1)); faults="$faults      hung:   $name2"$'\n' ;;
      3) notRunnable=$((notRunnable + 1))
         faults="$faults      not runnable on $kind: $name2 ($serverFault)"$'\n' ;;
    esac
    # A FAT server killed mid-write can leave the folders it was writing damaged: the next case
    # starts in a folder of its own.
    if [ "$stopped" -ge 2 ] && [ -n "$volumePath" ]; then
      remountAfterHang "$kind" "$volumePath" || true
      tmp="$tmp+"
      common[0]="TMPDIR=$tmp"
    fi
    mkdir -p "$tmp"
  done < <(sed 's/^/app /' <<<"$appCases"; sed 's/^/move /' <<<"$moveCases")
  printf '  %-34s passed %3d  failed %3d  hung %3d  not runnable %3d\n' "$name" "$passed" "$failed" "$hung" "$notRunnable"
  printf '%s' "$faults"
  if [ $((failed + hung)) -gt 0 ]; then failures=$((failures + 1)); fi
  if [ -n "$faults" ]; then echo "      (the whole log: $log)"; fi
}

echo "intake attack: ways in x restart x state write failing x volume, and Undo after a lost record"
echo "  each case alone, hung after ${caseLimit}s; $(grep -c . <<<"$appCases") application and $(grep -c . <<<"$moveCases") move cases"
case ",${QUORVEX_ZOO_KINDS:-default}," in
  *,default,*) attack "default temporary folder" default "$zoo-default" "" ;;
esac
while read -r kind path features; do
  [ -n "$kind" ] || continue
  case "$kind" in
    # Too small for the test's own files: they are the full state volumes above.
    ext4-fewinodes|ext4-fewblocks|readonly) continue ;;
  esac
  case "$features" in *gone*|*frozen*) continue ;; esac
  attack "state folder on $kind" "$kind" "$path/t" "$path"
done <<<"$volumes"
if [ -s "$zoo.skipped" ]; then sed 's/^/  not made here: /' "$zoo.skipped"; fi
rm -f "$zoo.skipped"
echo "  volumes failed: $failures"
