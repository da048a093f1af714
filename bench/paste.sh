# The paste road through the running application against the engine alone: 5,000 small files
# staged by a cut and pasted into another folder with the Services calls a file manager makes, the
# application's CPU time against the engine moving the same tree. Targets: the application's CPU
# for the paste at most 1.5 x the engine's, and a cut of 5,000 files settled (icons dimmed,
# session written, the application idle again) within 2 s. Sourced by scripts/bench.
app="$build/Quorvex.app/Contents/MacOS/Quorvex"
engine="$build/bench/transfer_bench"
pasteFiles=5000
if [ ! -x "$app" ] || [ ! -x "$engine" ]; then
  echo "paste: the application or $engine was not built (the application is left out of this build)"
  return 0
fi
work="$(mktemp -d "$folder/quorvex-paste-bench-XXXXXX")"
bus=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A desktop of its own: a home, a session bus, no display (the application runs offscreen).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
read -r DBUS_SESSION_BUS_ADDRESS bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -s -d ' ')
export DBUS_SESSION_BUS_ADDRESS

# CPU time of a process in seconds (user + system, children left out).
cpuOf() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.3f", ($12 + $13) / hz }' "/proc/$1/stat"; }
# Waits until the condition holds and the application has used no CPU for half a second.
settled() {
  local before after still=0
  before=$(cpuOf "$pid")
  while [ "$still" -lt 5 ]; do
    sleep 0.1
    after=$(cpuOf "$pid")
    if [ "$after" = "$before" ] && eval "$1"; then still=$((still + 1)); else still=0; fi
    before=$after
  done
}
countIn() { find "$1" -type f 2>/dev/null | wc -l; }

echo
echo "generating $pasteFiles small files in $work ..."
makeSmallTree "$work/source" "$pasteFiles"
sync

"$app" --background >/dev/null 2>&1 &
pid=$!
# The Services name is the bundle's identifier.
name=$(grep -A1 CFBundleIdentifier "$build/Quorvex.app/Contents/Info.plist" | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p')
until gdbus introspect --session --dest "$name" --object-path /io/quorvex/Services >/dev/null 2>&1; do
  kill -0 "$pid" 2>/dev/null || { echo "paste: the application did not start"; return 0; }
  sleep 0.1
done
settled true

echo "paste through the application: $pasteFiles files of 1-16 KiB in folders, cut and pasted on one volume"
mapfile -t items < <(find "$work/source" -type f | sort)
start=$(now); cpuStart=$(cpuOf "$pid")
"$app" --service cutSelectedItems "${items[@]}" >/dev/null
settled true
stageSeconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a - 0.5 }')
stageCPU=$(awk -v a="$cpuStart" -v b="$(cpuOf "$pid")" 'BEGIN { printf "%.3f", b - a }')
# The GVfs metadata daemon our bus started for the dimming (the newest one) stores every icon
# itself, one process for all: its CPU bounds how soon a cut can be settled.
metadataDaemon=$(pgrep -n -x gvfsd-metadata || true)
metadataCPU=$([ -n "$metadataDaemon" ] && cpuOf "$metadataDaemon" || echo "n/a")
# Settled means dimmed: the application waits for the metadata store to take every icon.
dimmed=0
for item in "${items[0]}" "${items[$((pasteFiles / 2))]}" "${items[$((pasteFiles - 1))]}"; do
  gio info -a metadata::custom-icon "$item" 2>/dev/null | grep -q 'metadata::custom-icon: ' && dimmed=$((dimmed + 1))
done

mkdir -p "$work/pasted"
cpuStart=$(cpuOf "$pid")
"$app" --service pasteIntoSelectedItem "$work/pasted" >/dev/null
settled '[ "$(countIn "$work/pasted")" -eq "$pasteFiles" ] && [ "$(countIn "$work/source")" -eq 0 ]'
pasteCPU=$(awk -v a="$cpuStart" -v b="$(cpuOf "$pid")" 'BEGIN { printf "%.3f", b - a }')

# The engine alone moves the same files back.
rm -rf "$work/source"
mkdir -p "$work/back"
/usr/bin/time -o "$work/engine.time" -f "%U %S" "$engine" move "$work/pasted"/* "$work/back" >/dev/null 2>&1
engineCPU=$(tail -n 1 "$work/engine.time" | awk '{ printf "%.3f", $1 + $2 }')

printf '  %-34s %8.3f s (target <= 2), %s s CPU, %s of 3 sampled items dimmed\n' "cut staged and settled" \
  "$stageSeconds" "$stageCPU" "$dimmed"
printf '  %-34s %8s s CPU\n' "metadata daemon during the cut" "$metadataCPU"
printf '  %-34s %8.3f s CPU\n' "engine alone, move" "$engineCPU"
printf '  %-34s %8.3f s CPU\n' "paste through the application" "$pasteCPU"
printf '   application/engine %sx (target <= 1.50)\n' "$(ratio "$pasteCPU" "$engineCPU")"
