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
