# The extension's cost to the file manager: the context menu for 1 and for 20,000 selected files
# (on the file manager's main loop, so it must stay short), and loading the extension module.
# Sourced by scripts/bench.
driver="$build/bench/menu_bench"
module="$build/Quorvex.app/Contents/PlugIns/QuorvexFinderExtension.appex/Contents/MacOS/libQuorvexFinderExtension.so"
menuFiles=20000
work="$(mktemp -d "$folder/quorvex-menu-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

field() { echo "$1" | sed "s/.*\"$2\":\([0-9.]*\).*/\1/"; }

echo
echo "context menu: items menu for 1 and $menuFiles selected files in one folder; best of 10"
result=$("$driver" menu --repeat 10 "$work/files" "$menuFiles")
printf '  %-34s %8.2f ms (target < 2 ms)\n' "1 file" "$(field "$result" oneMs)"
printf '  %-34s %8.2f ms (target < 50 ms)\n' "$menuFiles files" "$(field "$result" allMs)"
printf '  %-34s %8.2f ms (target < 2 ms)\n' "1 file, $menuFiles staged" "$(field "$result" oneStagedMs)"
printf '  %-34s %8.2f ms (target < 50 ms)\n' "$menuFiles files, all staged" "$(field "$result" allStagedMs)"
printf '  %-34s %8.2f ms (target < 50 ms)\n' "$menuFiles images" "$(field "$result" allImagesMs)"

echo "extension module: load time and resident memory added, best of $runs fresh processes"
loadMs=""; loadKiB=""
for ((r = 0; r < runs; r++)); do
  result=$("$driver" load "$module")
  loadMs=$(minTime "$loadMs" "$(field "$result" loadMs)")
  loadKiB=$(minTime "$loadKiB" "$(field "$result" residentKiB)")
done
printf '  %-34s %8.2f ms, %s KiB resident\n' "load" "$loadMs" "$loadKiB"
printf '  %-34s %s\n' "media libraries linked" "$(ldd "$module" | grep -cE 'libvips|libexiv2|libqpdf|libheif' || true)"
