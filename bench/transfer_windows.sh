# The progress window fed a job of 100,000 files: the model's `update` once per engine tick with
# the window shown offscreen, the file list collapsed and expanded. Target: under 10 ms per tick.
# Sourced by scripts/bench.
driver="$build/bench/transfer_windows_bench"
if [ ! -x "$driver" ]; then
  echo "transfer_windows: $driver was not built (the application is left out of this build)"
  return 0
fi

echo
echo "transfer_windows: update of a 100000-file snapshot per tick, window shown offscreen, 300 ticks"
result=$("$driver" --files 100000 --ticks 300)
field() { printf '%s' "$result" | sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
for layout in collapsed expanded; do
  printf '  %-34s update %8s ms median, %8s ms p95, %8s ms max\n' "$layout list" \
    "$(field "${layout}UpdateMedianMs")" "$(field "${layout}UpdateP95Ms")" "$(field "${layout}UpdateMaxMs")"
  printf '  %-34s tick   %8s ms median, %8s ms p95, %8s ms max (target < 10)\n' "" \
    "$(field "${layout}TickMedianMs")" "$(field "${layout}TickP95Ms")" "$(field "${layout}TickMaxMs")"
done
printf '  %-34s        %8s ms median (reference)\n' "one plain copy of the snapshot" "$(field snapshotCopyMedianMs)"
