# The application's state files over every kind of volume the hostile-world kit makes (fs-zoo):
# a notice of this program's own write reads nothing, and another program's replacement of a
# state file shows without the file being read, also where times are whole seconds and inode
# numbers come back. The suite samples a few kinds; this walks them all. Sourced by
# scripts/bench; making volumes needs root.
zooKinds="${zooKinds:-ext4,ext4-nobtime,btrfs,xfs,tmpfs,overlay,exfat-fuse,fat-fuse,bind}"

echo
echo "state files over every kind of volume ($zooKinds) ..."
if [ "$(id -u)" != 0 ]; then
  echo "  not walked: fs-zoo makes volumes as root only"
  return 0
fi
if QUORVEX_ZOO_KINDS="$zooKinds" "$build/tests/sharedstate_tests" --gtest_filter='Zoo/StateFileKindsTest.*' \
    --gtest_brief=1 >"$folder/quorvex-state-files-walk.log" 2>&1; then
  grep -E '^\[  (PASSED|SKIPPED) ' "$folder/quorvex-state-files-walk.log" | sed 's/^/  /'
  grep -E '^\[  SKIPPED \] Zoo' "$folder/quorvex-state-files-walk.log" | sed 's/^/  /'
else
  grep -E 'Failure|FAILED|SKIPPED|Expected|Which is|actual' "$folder/quorvex-state-files-walk.log" | head -60 | sed 's/^/  /'
  echo "  the walk found faults (the whole log: $folder/quorvex-state-files-walk.log)"
fi
