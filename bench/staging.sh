# One staging of 100,000 items (the session file and the cross-process mirror written in one call),
# which the application makes on a worker thread, and what its main loop still does for a queued
# cut of that many items: the command read off the queue. Target for the main loop's part: under
# 2 s, so that no client of the application waits longer for its answer. Sourced by scripts/bench.
driver="$build/bench/staging_bench"
work="$(mktemp -d "$folder/quorvex-staging-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

result=$("$driver" --runs "$runs" --items 100000 "$work/items")
field() { printf '%s' "$result" | sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
echo "staging: 100,000 items cut at once, session $(field sessionBytes) bytes; $runs runs"
row "staging, best (worker)" "$(field bestSeconds)"; echo
row "staging, worst (worker)" "$(field worstSeconds)"; echo
row "command intake, best (main loop)" "$(field intakeBestSeconds)"; echo
row "command intake, worst (main loop)" "$(field intakeWorstSeconds)"; echo " (target < 2)"

# The running application's memory, idle (its resident size once it holds still) and at its
# peak: empty; with a 100,000-item cut another program staged while it ran, and after a restart
# with it; then with a 100 MB history added the same way, and after a restart. Target: under
# 200 MiB idle.
app="$(find "$build" -maxdepth 5 -type f -name Quorvex -perm -u+x | head -n 1)"
if [ -z "$app" ]; then
  echo "staging: the application was not built; its memory is left out"
  return 0
fi
appPid=""
trap '[ -n "$appPid" ] && kill -KILL "$appPid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# Whether the running application answers a wake-up on its socket.
answers() {
  python3 - "$XDG_RUNTIME_DIR/quorvex" <<'PY'
import glob, socket, sys
try:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(glob.glob(sys.argv[1] + "/*.app.sock")[0])
    s.sendall(b"quorvex://process-queue\0")
    s.shutdown(socket.SHUT_WR)
    sys.exit(0 if s.recv(1) == b"\x06" else 1)
except Exception:
    sys.exit(1)
PY
}
startApp() {
  "$app" >/dev/null 2>&1 &
  appPid=$!
  for _ in $(seq 600); do answers && return 0; sleep 0.1; done
  echo "staging: the application did not come up"; exit 1
}
stopApp() { kill -TERM "$appPid"; wait "$appPid" 2>/dev/null; appPid=""; }
mib() { awk -v key="$1:" '$1 == key { print int($2 / 1024) }' "/proc/$appPid/status"; }
# Once the application has answered, its resident size unchanged (within 1 MiB) for 3 s.
memoryRow() {
  answers || { echo "staging: the application stopped answering"; exit 1; }
  local last=-10 steady=0 rss
  for _ in $(seq 360); do
    sleep 0.5
    rss=$(mib VmRSS)
    if [ $((rss - last)) -le 1 ] && [ $((last - rss)) -le 1 ]; then steady=$((steady + 1)); else steady=0; fi
    last=$rss
    [ "$steady" -ge 6 ] && break
  done
  printf '  %-34s %8s MiB idle, %s MiB peak (target < 200)\n' "$1" "$rss" "$(mib VmHWM)"
}

echo "the application's memory: 100,000 staged items and a 100 MB history"
startApp; memoryRow "empty"
"$driver" --live cut --items 100000 "$work/live-items" >/dev/null
memoryRow "100,000 items staged"
stopApp; startApp; memoryRow "100,000 items, after a restart"
"$driver" --live history --mib 100 >/dev/null
memoryRow "and a 100 MB history"
stopApp; startApp; memoryRow "both, after a restart"
stopApp
