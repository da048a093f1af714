# The file services over every kind of volume the hostile-world kit makes (fs-zoo):
# batch rename, organize, flatten, group and each undo, where the same file must be recognised
# through an edit and a rename, another file on its name never, and no link put in a removed
# folder's place is followed. The suite samples a few kinds; this walks them all. Sourced by
# scripts/bench; making volumes needs root.
zooKinds="${zooKinds:-ext4,ext4-nobtime,btrfs,xfs,tmpfs,overlay,exfat-fuse,fat-fuse,bind}"

echo
echo "file services over every kind of volume ($zooKinds) ..."
if [ "$(id -u)" != 0 ]; then
  echo "  not walked: fs-zoo makes volumes as root only"
  return 0
fi
if QUORVEX_ZOO_KINDS="$zooKinds" "$build/tests/services_tests" --gtest_filter='Zoo/VolumeKindsTest.*' \
    --gtest_brief=1 >"$folder/quorvex-fs-attack.log" 2>&1; then
  grep -E '^\[  (PASSED|SKIPPED) ' "$folder/quorvex-fs-attack.log" | sed 's/^/  /'
  grep -E '^\[  SKIPPED \] Zoo' "$folder/quorvex-fs-attack.log" | sed 's/^/  /'
else
  grep -E 'Failure|FAILED|SKIPPED|Expected|Which is|actual' "$folder/quorvex-fs-attack.log" | head -60 | sed 's/^/  /'
  echo "  the walk found faults (the whole log: $folder/quorvex-fs-attack.log)"
fi
