# The transfer queue against the engine alone: the transfer benchmark's tree of small files pasted
# through the queue, with its progress forwarded to the job's progress model on the main loop.
# Target: the queue takes at most 10 % longer, and no single event holds the main loop for more
# than 20 ms. Sourced by scripts/bench.
driver="$build/bench/queue_bench"
if [ ! -x "$driver" ]; then
  echo "queue: $driver was not built (the application is left out of this build)"
  return 0
fi
work="$(mktemp -d "$folder/quorvex-queue-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo
echo "generating $treeFiles small files in $work ..."
makeSmallTree "$work/src/tree" "$treeFiles"
mkdir -p "$work/dst"
sync

echo "queue: $treeFiles files of 1-16 KiB in one folder tree, copied; best of $runs runs, warm cache"
result=$("$driver" --runs "$runs" "$work/src/tree" "$work/dst")
field() { printf '%s' "$result" | sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
row "engine alone" "$(field engineSeconds)"; echo
row "through the queue" "$(field queueSeconds)"
printf '   queue/engine %sx (target <= 1.10)\n' "$(field queueOverEngine)"
printf '  %-34s %8s ms (target <= 20; %s events, %s progress reports)\n' "longest main-loop hold" \
  "$(field longestMainLoopHoldMs)" "$(field mainLoopEvents)" "$(field progressReports)"
