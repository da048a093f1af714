# The file manager's cost of a cut of many selected files chosen in our adapter's submenu of the
# real GNOME Files (Xvfb, as root): Files' CPU and the time to its last redrawn icon, with the
# icons dimmed and with dimming off. Skips where Files, Xvfb, root or the application are missing.
# Sourced by scripts/bench.
driver="$build/bench/files_cut_bench"
bundle="$build/Quorvex.app"
cutFiles=5000

echo
echo "file manager: $cutFiles selected files cut through the adapter's menu in GNOME Files"
if [ ! -x "$driver" ] || [ ! -x "$bundle/Contents/MacOS/Quorvex" ]; then
  echo "  skipped: the driver or the application is not built here (AT-SPI or Qt missing)"
  return 0 2>/dev/null || exit 0
fi
extensionFolder="$(pkg-config --variable=extensiondir libnautilus-extension-4 2>/dev/null || true)"
work="$(mktemp -d "$folder/quorvex-files-cut-XXXXXX")"
trap 'rm -rf "$work"' EXIT

field() { echo "$1" | sed -n "s/.*\"$2\":\([-0-9.]*\).*/\1/p"; }

for mode in dimmed plain; do
  args=()
  label="cut, icons dimmed"
  if [ "$mode" = plain ]; then args=(--no-dimming); label="cut, dimming off"; fi
  result=$("$driver" "$bundle" "$extensionFolder" "$work" "$cutFiles" "${args[@]}" || true)
  case "$result" in
    *skipped*) echo "  skipped: $(echo "$result" | sed 's/.*"skipped":"\(.*\)".*/\1/')"; break ;;
    "") echo "  $label: failed (see the driver's messages above)"; continue ;;
  esac
  printf '  %-34s %8.2f s Files CPU (target < 2 s)\n' "$label" "$(field "$result" cpuSeconds)"
  printf '  %-34s %8.2f s to the last icon (target < 3 s)\n' "" "$(field "$result" lastIconSeconds)"
  printf '  %-34s %s invalidations in %s passes, %s emblems, %s file menus, %s folder menus\n' "" \
    "$(field "$result" invalidations)" "$(field "$result" invalidationPasses)" "$(field "$result" emblems)" \
    "$(field "$result" fileMenus)" "$(field "$result" backgroundMenus)"
done
