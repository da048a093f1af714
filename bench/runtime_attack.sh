# The running application against a state volume that stops answering, fails or fills, and
# against locks another process keeps on its state: every point of the walk sends wake-ups to the
# application and times each receipt. Target: no client waits past 2 s, and the application
# answers and ends cleanly once the volume is back. Needs root and the hostile-world kit
# (QUORVEX_HOSTILE_KIT, else ../shared/hostile). Sourced by scripts/bench; runs alone as
#   bash bench/runtime_attack.sh BUILD_FOLDER
build="${build:-${1:?usage: runtime_attack.sh BUILD_FOLDER}}"
folder="${folder:-${TMPDIR:-/tmp}}"
source="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kit="${QUORVEX_HOSTILE_KIT:-$source/../shared/hostile}"
app="$(find "$build" -maxdepth 5 -type f -name Quorvex -perm -u+x | head -n 1)"
if [ -z "$app" ] || [ ! -x "$kit/fs-zoo" ] || [ "$(id -u)" != 0 ]; then
  echo "runtime_attack: needs root, the application ($build) and the kit ($kit); skipped"
  return 0 2>/dev/null || exit 0
fi
work="$(mktemp -d "$folder/quorvex-runtime-attack-XXXXXX")"
cleanup() {
  "$kit/fs-zoo" thaw "$work/zoo" ext4 >/dev/null 2>&1
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null
  [ -n "${appPid:-}" ] && kill -KILL "$appPid" 2>/dev/null
  "$kit/fs-zoo" down "$work/zoo" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
volume="$("$kit/fs-zoo" up "$work/zoo" --kinds ext4 | awk '$1 == "ext4" { print $2 }')"
[ -n "$volume" ] || { echo "runtime_attack: fs-zoo made no ext4 volume"; exit 1; }
export HOME="$work/home" XDG_DATA_HOME="$volume/data" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# Sends a wake-up to the running application; prints the seconds until its receipt, or "none".
wake() {
  python3 - "$XDG_RUNTIME_DIR/quorvex" <<'PY'
import glob, socket, sys, time
sockets = glob.glob(sys.argv[1] + "/*.app.sock")
start = time.monotonic()
try:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(sockets[0])
    s.sendall(b"quorvex://process-queue\0")
    s.shutdown(socket.SHUT_WR)
    print("%.3f" % (time.monotonic() - start) if s.recv(1) == b"\x06" else "none")
except Exception:
    print("none")
PY
}
startApp() {
  "$app" >/dev/null 2>&1 &
  appPid=$!
  for _ in $(seq 600); do [ "$(wake)" != none ] && return 0; sleep 0.1; done
  echo "runtime_attack: the application did not come up"; exit 1
}
stopApp() {
  kill -TERM "$appPid"; wait "$appPid"; local status=$?; appPid=""
  [ "$status" = 0 ] || [ "$status" = 143 ] || echo "    the application ended with $status"
}
state() { find "$XDG_DATA_HOME/app-groups" -maxdepth 1 -mindepth 1 -type d | head -n 1; }
# Holds an exclusive lock on a state folder's coordination lock file in a process of its own.
holdLock() {
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "a"); fcntl.flock(f, fcntl.LOCK_EX); print("held", flush=True); time.sleep(3600)' "$1/.quorvex.coordination" &
  holder=$!
  sleep 0.5
}
releaseLock() { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; holder=""; }
fill() { dd if=/dev/zero of="$volume/filler" bs=1M >/dev/null 2>&1; for i in $(seq 100000); do mkdir "$volume/f$i" 2>/dev/null || break; done; }
unfill() { rm -rf "$volume/filler" "$volume"/f[0-9]*; }

worst=0
walk() {  # walk NAME APPLY UNDO
  local name="$1" apply="$2" undo="$3" max=0 lost=0
  startApp
  eval "$apply"
  for _ in 1 2 3 4 5; do
    local took; took="$(wake)"
    if [ "$took" = none ]; then lost=$((lost + 1)); else max="$(awk -v a="$max" -v b="$took" 'BEGIN { print (b > a ? b : a) }')"; fi
  done
  eval "$undo"
  [ "$(wake)" = none ] && lost=$((lost + 1))
  stopApp
  printf '  %-44s longest receipt %6.3f s, unanswered %d (target <= 2 s, 0)\n' "$name" "$max" "$lost"
  worst="$(awk -v a="$worst" -v b="$max" -v l="$lost" 'BEGIN { print (l > 0 ? 99 : (b > a ? b : a)) }')"
}

echo
echo "runtime attack: wake-ups to the running application while its state volume misbehaves"
startApp; stopApp  # the state folder exists from here on
walk "state volume frozen" '"$kit/fs-zoo" freeze "$work/zoo" ext4' '"$kit/fs-zoo" thaw "$work/zoo" ext4'
walk "state volume full (blocks and inodes)" fill unfill
# A read-only view of the state folder (files the application holds open keep it busy for a
# remount of the whole volume).
walk "state folder read-only" 'mount --bind "$(state)" "$(state)" && mount -o remount,bind,ro "$(state)"' \
  'umount "$(state)"'
for folderName in "" commands; do
  walk "lock held on the state folder ${folderName:-(root)}" 'holdLock "$(state)/QuorvexState/$folderName"' releaseLock
done
walk "lock held on the pasteboard mirror" 'holdLock "$XDG_RUNTIME_DIR/quorvex/pasteboards"' releaseLock
# Every file-system call of the running application failing with each error from a moment on:
# strace injects it into every thread (the receipts travel by sendto, which is left alone).
calls=openat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,ftruncate,fallocate,linkat
if command -v strace >/dev/null; then
  for errno in ENOSPC EIO EROFS; do
    walk "every state write fails with $errno" \
      'strace -f -qq -o /dev/null -e trace=$calls -e inject=$calls:error='"$errno"' -p "$appPid" & faultPid=$!; sleep 1' \
      'kill "$faultPid" 2>/dev/null; wait "$faultPid" 2>/dev/null'
  done
fi
awk -v w="$worst" 'BEGIN { exit !(w <= 2) }' && echo "  every client answered within 2 s" || echo "  FAILED: a client waited past 2 s or was not answered"
# The changes of the state the application makes on its own (dimmed icons given back when a cut is
# let go, language packs stored, a late change told) with the state volume frozen, on every kind
# of volume fs-zoo freezes.
if [ -x "$build/tests/app_tests" ]; then
  if CI=true QUORVEX_FULL_WALK=1 taskset -c 2-7 "$build/tests/app_tests" --gtest_filter='StateVolumeStall*' \
       >"$work/stall.log" 2>&1; then
    echo "  state changes on a frozen volume of every kind: every client answered, every change landed"
  else
    echo "  FAILED: state changes on a frozen volume"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is' "$work/stall.log" | head -20 | sed 's/^/      /'
  fi
fi
# How long the main loop stands for one command of each kind (and each Services entry that hands
# one on) with the state volume frozen or its folder locked by another program: target about one
# deadline (2 s) per command, whatever number of state writes it makes.
if [ -x "$build/tests/app_tests" ]; then
  echo "  main loop held per command while the state is held up (target <= 2 s):"
  CI=true taskset -c 2-7 "$build/tests/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='StateVolumeStallTests.DISABLED_MainLoopWaitOfEachCommandKind*' >"$work/held.log" 2>&1
  grep 'main loop held' "$work/held.log" | sed 's/^/  /'
  awk '/main loop held/ { if ($(NF - 1) > most) most = $(NF - 1) } END { printf "    longest %.3f s (target about 2 s)\n", most }' \
    "$work/held.log"
  grep -qE '^\[  FAILED  \]' "$work/held.log" && echo "  FAILED: a command held up was not answered or did not run"
fi
# The state's own thread over a FUSE volume whose server stopped answering, of every FUSE kind
# fs-zoo makes: the work is given up after the deadline and runs once the server answers.
if [ -x "$build/tests/platform_tests" ]; then
  if CI=true QUORVEX_FULL_WALK=1 taskset -c 2-7 "$build/tests/platform_tests" \
       --gtest_filter='SerialWorkerTests.*StalledFuse*' >"$work/fuse.log" 2>&1; then
    echo "  state work on a stalled FUSE volume of every kind: given up within the deadline, run after"
  else
    echo "  FAILED: state work on a stalled FUSE volume"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is' "$work/fuse.log" | head -20 | sed 's/^/      /'
  fi
fi
