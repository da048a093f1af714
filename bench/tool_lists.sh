# The drop shelf with 5,000 files (adding them, and one evaluation of "has deletable items", which
# its view binds to) and the batch rename window's filter of 10,000 dropped paths, each on the
# main thread. Target: each under 100 ms, so neither window stalls. Sourced by scripts/bench.
driver="$build/bench/tool_lists_bench"
if [ ! -x "$driver" ]; then
  echo "tool lists: $driver was not built (the application is left out of this build)"
  return 0
fi
work="$(mktemp -d "$folder/quorvex-tool-lists-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

result=$("$driver" --runs "$runs" --shelf-items 5000 --rename-items 10000 "$work/items")
field() { printf '%s' "$result" | sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
ms() { printf '  %-34s %8s ms (target < 100)\n' "$1" "$2"; }
echo "tool lists: drop shelf of 5,000 files, rename window of 10,000; best and worst of $runs runs"
ms "drop shelf add, best" "$(field shelfAddBestMs)"
ms "drop shelf add, worst" "$(field shelfAddWorstMs)"
ms "drop shelf add, cold (first run)" "$(field shelfAddColdMs)"
ms "  its processor time, cold" "$(field shelfAddProcessorColdMs)"
ms "  its processor time, worst" "$(field shelfAddProcessorWorstMs)"
ms "has deletable items, best" "$(field hasDeletableBestMs)"
ms "has deletable items, worst" "$(field hasDeletableWorstMs)"
ms "rename filter, best" "$(field renameFilterBestMs)"
ms "rename filter, worst" "$(field renameFilterWorstMs)"
