# The file manager's cost of a cut of many selected files chosen in our adapter's submenu of the
# real GNOME Files (Xvfb, as root): Files' CPU and the time to its last redrawn icon, with the
# icons dimmed and with dimming off, the two run in turn $runs times; medians. Two cuts: 5,000
# files, more than are ever dimmed (Files' own look of the clipboard's cut shows them), and 500,
# the most that are. Then what a cut on the clipboard costs Files at each start and in each new
# window (the size above which the application puts only the paths there), and a paste of Files'
# own Cut of 5,000 files by our key beside Files' own Paste. Skips where Files,
# Xvfb, root or the application are missing. Sourced by scripts/bench.
driver="$build/bench/files_cut_bench"
bundle="$build/Quorvex.app"

extensionFolder="$(pkg-config --variable=extensiondir libnautilus-extension-4 2>/dev/null || true)"
work="$(mktemp -d "$folder/quorvex-files-cut-XXXXXX")"
trap 'rm -rf "$work"' EXIT
field() { echo "$1" | sed -n "s/.*\"$2\":\([-0-9.]*\).*/\1/p"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One cut of $1 files, dimming on and off in turn; sets $skipped where the machine can't run it.
measureCut() {
  local cutFiles=$1
  echo
  echo "file manager: $cutFiles selected files cut through the adapter's menu in GNOME Files; median of $runs, dimming on and off in turn"
  onCpu=(); offCpu=(); onIcon=(); offIcon=(); onMenus=(); offMenus=(); offClick=(); skipped=""
  for ((r = 0; r < runs; r++)); do
    [ -n "$skipped" ] && break
    for mode in dimmed plain; do
      args=()
      [ "$mode" = plain ] && args=(--no-dimming)
      result=$("$driver" "$bundle" "$extensionFolder" "$work" "$cutFiles" "${args[@]}" || true)
      case "$result" in
        *skipped*) skipped="$(echo "$result" | sed 's/.*"skipped":"\(.*\)".*/\1/')"; break ;;
        "") echo "  $mode run $((r + 1)): failed (see the driver's messages above)"; continue ;;
      esac
      if [ "$mode" = dimmed ]; then
        onCpu+=("$(field "$result" cpuSeconds)"); onIcon+=("$(field "$result" lastIconSeconds)")
        onMenus+=("$(field "$result" fileMenus)")
      else
        offCpu+=("$(field "$result" cpuSeconds)"); offIcon+=("$(field "$result" lastIconSeconds)")
        offMenus+=("$(field "$result" fileMenus)"); offClick+=("$(field "$result" clickElsewhereCpuSeconds)")
      fi
    done
  done
  if [ -n "$skipped" ]; then
    echo "  skipped: $skipped"
  elif [ ${#onCpu[@]} -gt 0 ] && [ ${#offCpu[@]} -gt 0 ]; then
    on=$(median "${onCpu[@]}"); off=$(median "${offCpu[@]}")
    printf '  %-34s %8.2f s Files CPU, last icon after %.2f s, %s menu rebuilds\n' "dimming off" "$off" \
      "$(median "${offIcon[@]}")" "$(median "${offMenus[@]}")"
    printf '  %-34s %8.2f s Files CPU, last icon after %.2f s, %s menu rebuilds\n' "icons dimmed" "$on" \
      "$(median "${onIcon[@]}")" "$(median "${onMenus[@]}")"
    awk -v a="$(median "${offIcon[@]}")" 'BEGIN { exit !(a < 0) }' &&
      echo "  (last icon -1: none drawn during the cut; a large cut's selected files are marked at the next click elsewhere)"
    printf '  %-34s %8.2f s (target < 2 s)\n' "Files' extra CPU for dimming" "$(awk -v a="$on" -v b="$off" 'BEGIN { print a - b }')"
    printf '  %-34s %8.2f s (target < 3 s)\n' "last dimmed icon" "$(median "${onIcon[@]}")"
    ownCpu=(); ownClick=()
    for ((r = 0; r < runs; r++)); do
      result=$("$driver" "$bundle" "$extensionFolder" "$work" "$cutFiles" --files-own-cut || true)
      [ -n "$result" ] && ownCpu+=("$(field "$result" cpuSeconds)") && ownClick+=("$(field "$result" clickElsewhereCpuSeconds)")
    done
    # A large cut's selected files are marked at the next click elsewhere: what that click costs.
    printf '  %-34s %8.2f s Files CPU (dimming off)\n' "next click elsewhere" "$(median "${offClick[@]}")"
    if [ ${#ownCpu[@]} -gt 0 ]; then
      own=$(median "${ownCpu[@]}")
      printf '  %-34s %8.2f s Files CPU, next click elsewhere %.2f s\n' "Files' own Cut" "$own" "$(median "${ownClick[@]}")"
      printf '  %-34s %8.2f s (target < 1 s)\n' "our cut beyond Files' own" "$(awk -v a="$on" -v b="$own" 'BEGIN { print a - b }')"
    fi
  fi
}

# Files started, and a second window opened, with $1 files on the clipboard: as a cut in Files'
# own form, and as their paths in plain text, which is how the application puts a cut of more than
# StagedClipboard::maximumListedItems items there; and with nothing on it, so that what the
# clipboard adds to Files' own cost of opening a folder that large is shown beside the target.
listedLimit=$(sed -n 's/.*maximumListedItems = \([0-9]*\);.*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../app/integration/StagedClipboard.hpp")
measureRestart() {
  local count=$1
  echo
  echo "file manager: Files started and a second window opened with $count files on the clipboard; median of $runs (target: what the clipboard adds to Files' busy time < 3 s)"
  skipped=""
  declare -A busyOf windowOf
  for form in none cut text; do
    startCpu=(); startBusy=(); windowCpu=(); windowBusy=()
    for ((r = 0; r < runs; r++)); do
      result=$("$driver" "$bundle" "$extensionFolder" "$work" "$count" --restart "$form" || true)
      case "$result" in
        *skipped*) skipped="$(echo "$result" | sed 's/.*"skipped":"\(.*\)".*/\1/')"; break ;;
        "") echo "  $form run $((r + 1)): failed (see the driver's messages above)"; continue ;;
      esac
      startCpu+=("$(field "$result" startCpuSeconds)"); startBusy+=("$(field "$result" startBusySeconds)")
      windowCpu+=("$(field "$result" windowCpuSeconds)"); windowBusy+=("$(field "$result" windowBusySeconds)")
    done
    [ -n "$skipped" ] && { echo "  skipped: $skipped"; return; }
    [ ${#startCpu[@]} -eq 0 ] && continue
    busyOf[$form]=$(median "${startBusy[@]}"); windowOf[$form]=$(median "${windowBusy[@]}")
    added=""
    if [ "$form" != none ] && [ -n "${busyOf[none]:-}" ]; then
      added=$(awk -v s="${busyOf[$form]}" -v w="${windowOf[$form]}" -v s0="${busyOf[none]}" -v w0="${windowOf[none]}" \
        'BEGIN { printf "; the clipboard adds %.2f s at start, %.2f s to the window (target < 3 s)", s - s0, w - w0 }')
    fi
    ours=""
    if { [ "$form" = cut ] && [ "$count" -le "$listedLimit" ]; } || { [ "$form" = text ] && [ "$count" -gt "$listedLimit" ]; }; then
      ours="  <- as the application stages it"
    fi
    printf '  %-10s start: %7.2f s CPU, busy %6.2f s; second window: %7.2f s CPU, busy %6.2f s%s%s\n' \
      "$form" "$(median "${startCpu[@]}")" "${busyOf[$form]}" "$(median "${windowCpu[@]}")" \
      "${windowOf[$form]}" "$added" "$ours"
  done
}

# Files' own Cut of $1 files pasted in a second window: by our Ctrl+V (a cut that large is handed
# to Files' own Paste, which reads it in its own process) and, as the control, by Files' own Paste.
# Most of what either costs Files is its own redraw of the moved files.
measurePasteOfFilesOwnCut() {
  local count=$1
  echo
  echo "file manager: Files' own Cut of $count files pasted in a second window; median of $runs"
  for way in ours files; do
    cpu=(); busy=()
    for ((r = 0; r < runs; r++)); do
      result=$("$driver" "$bundle" "$extensionFolder" "$work" "$count" --paste-files-own-cut "$way" || true)
      case "$result" in
        *skipped*) echo "  skipped: $(echo "$result" | sed 's/.*"skipped":"\(.*\)".*/\1/')"; return ;;
        *'"moved":true'*) cpu+=("$(field "$result" pasteCpuSeconds)"); busy+=("$(field "$result" pasteBusySeconds)") ;;
        *) echo "  $way run $((r + 1)): failed (see the driver's messages above)" ;;
      esac
    done
    label="our Ctrl+V"
    [ "$way" = files ] && label="Files' own Paste"
    [ ${#cpu[@]} -gt 0 ] && printf '  %-34s %8.2f s Files CPU, busy %.2f s after the paste\n' "$label" \
      "$(median "${cpu[@]}")" "$(median "${busy[@]}")"
  done
}

if [ ! -x "$driver" ] || [ ! -x "$bundle/Contents/MacOS/Quorvex" ]; then
  echo
  echo "file manager: skipped: the driver or the application is not built here (AT-SPI or Qt missing)"
else
  measureCut 5000
  [ -z "$skipped" ] && measureCut 500
  for count in "$listedLimit" 500 2000 5000; do
    [ -z "$skipped" ] && measureRestart "$count"
  done
  [ -z "$skipped" ] && measurePasteOfFilesOwnCut 5000
fi
