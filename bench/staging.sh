# One staging of 100,000 items as the application's main loop takes it (the session file and the
# cross-process mirror written in one call). Target: under 2 s, so that no client of the
# application waits longer for its answer. Sourced by scripts/bench.
driver="$build/bench/staging_bench"
work="$(mktemp -d "$folder/quorvex-staging-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

result=$("$driver" --runs "$runs" --items 100000 "$work/items")
field() { printf '%s' "$result" | sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p"; }
echo "staging: 100,000 items cut at once, session $(field sessionBytes) bytes; $runs runs"
row "best" "$(field bestSeconds)"; echo
row "worst" "$(field worstSeconds)"; echo " (target < 2)"
