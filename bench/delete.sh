# The permanent delete service against rm -rf: the transfer benchmark's tree of small files, each
# contender deleting an identical copy made fresh (and written out) before its run. Runs alternate
# between the two, so both meet the same state of the disk. Sourced by scripts/bench.
driver="$build/bench/delete_bench"
work="$(mktemp -d "$folder/quorvex-delete-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "generating $treeFiles small files in $work ..."
makeSmallTree "$work/original" "$treeFiles"
sync

rmDelete() { rm -rf "$1"; }
serviceDelete() { "$driver" "$1"; }

# Wall time of one run of "$1" on a fresh copy of the tree; it must leave nothing behind.
timeDelete() {
  local t0 t1
  rm -rf "$work/victim"; cp -a "$work/original" "$work/victim"; sync
  t0=$(now); "$1" "$work/victim" >/dev/null; t1=$(now)
  if [ -e "$work/victim" ]; then echo "$1 left $work/victim behind" >&2; exit 1; fi
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { print t1 - t0 }'
}

rmTime=""
serviceTime=""
for ((r = 0; r < runs; r++)); do
  rmTime=$(minTime "$rmTime" "$(timeDelete rmDelete)")
  serviceTime=$(minTime "$serviceTime" "$(timeDelete serviceDelete)")
done

echo "permanent delete of $treeFiles small files (best of $runs)"
row "rm -rf" "$rmTime"; echo
row "permanent delete service" "$serviceTime"; echo "   $(ratio "$serviceTime" "$rmTime") x rm -rf (target at most 0.50)"
# Mounted with online discard, every file removed waits for the device to discard its blocks: rm
# waits for them one after another, the service keeps many in flight at once.
if findmnt -n -o OPTIONS -T "$work" 2>/dev/null | tr ',' '\n' | grep -qx discard; then
  echo "  (the folder's file system discards online: one device discard per file removed)"
fi
