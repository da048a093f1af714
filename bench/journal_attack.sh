# The journals under attack: every journalled operation (batch rename, organize, flatten, group,
# and the undo of each) killed after every change it makes, its journal intact, cut where each
# entry begins, or with a byte changed in its header or in an entry, on every volume the
# hostile-world kit's fs-zoo mounts here (ext4 with and without birth times, tmpfs, btrfs, xfs,
# overlay, bind, exFAT and FAT through FUSE, ext4 with few inodes and with few blocks; not the
# read-only one, where nothing can be rearranged), each volume unplugged while recovery runs and
# plugged back. Every file must
# exist once under a visible name, byte-identical, and the history must say what moved. The walk
# is the services tests' JournalWalkTest, run whole; it is built in a test build of its own
# (QUORVEX_TEST_BUILD names an existing one instead). The same walk also fails each operation with a
# full disk from every write on, and with an I/O error at every write (faultgrid), on the ext4 (with
# and without birth times), btrfs, xfs, tmpfs, overlay, exFAT and FAT volumes (QUORVEX_FAULT_EVERY=K
# takes every K-th write only),
# and on an exFAT volume of its own kills, and fails with EIO and with a full disk, each operation at
# every change it makes (there a file moves onto an empty file made to claim its name).
# QUORVEX_HOSTILE names the kit (default ../shared/hostile), QUORVEX_ZOO_KINDS the volumes.
# QUORVEX_WALK_OPERATION="flatten" (an operation's title) kills that operation alone: the walks on
# FAT through FUSE are run one operation at a time, since several at once hang fusefat.
# Sourced by scripts/bench.
hostile="${QUORVEX_HOSTILE:-$PWD/../shared/hostile}"
fsZoo="$hostile/fs-zoo"
if [ "$(id -u)" != 0 ]; then
  echo "journal attack: fs-zoo mounts volumes and needs root; left out"
  return 0
fi
if [ ! -x "$fsZoo" ]; then
  echo "journal attack: no fs-zoo at $fsZoo (QUORVEX_HOSTILE names the kit); left out"
  return 0
fi
testBuild="${QUORVEX_TEST_BUILD:-$PWD/build-bench-tests}"
if [ -z "${QUORVEX_TEST_BUILD:-}" ]; then
  cmake -S . -B "$testBuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_DEBUG_INFO=OFF >/dev/null
fi
cmake --build "$testBuild" ${QUORVEX_BENCH_JOBS:+-j "$QUORVEX_BENCH_JOBS"} --target services_tests

# The volumes are mounted in a mount namespace of the walk's own. A process that makes a namespace
# of its own meanwhile would copy their mounts, and a volume unplugged here would stay mounted
# there: plugged back, its image would be mounted twice, each mount blind to the other's writes.
if [ -z "${QUORVEX_WALK_OWN_MOUNTS:-}" ]; then
  QUORVEX_WALK_OWN_MOUNTS=1 QUORVEX_TEST_BUILD="$testBuild" folder="$folder" \
    unshare --mount --propagation private bash -c 'source bench/journal_attack.sh'
  # Sourced by scripts/bench it returns; run alone (bash bench/journal_attack.sh) it ends here, or
  # it would walk everything again outside the namespace.
  return 0 2>/dev/null || exit 0
fi

zoo="$(mktemp -d "$folder/quorvex-journal-zoo-XXXXXX")"
trap '"$fsZoo" down "$zoo" >/dev/null 2>&1; rm -rf "$zoo"' EXIT
echo "journal attack: volumes in $zoo"
"$fsZoo" up "$zoo" --kinds "${QUORVEX_ZOO_KINDS:-ext4,ext4-nobtime,tmpfs,btrfs,xfs,overlay,bind,exfat-fuse,fat-fuse,ext4-fewinodes,ext4-fewblocks}"
"$fsZoo" list "$zoo" | sed 's/^/  /'
started=$(date +%s)
if QUORVEX_JOURNAL_WALK=full QUORVEX_ZOO="$zoo" QUORVEX_FS_ZOO="$fsZoo" \
  "$testBuild/tests/services_tests" --gtest_filter='JournalWalkTest.*' --gtest_also_run_disabled_tests --gtest_brief=1; then
  echo "  journal attack: every point held ($(( $(date +%s) - started )) s)"
else
  echo "  journal attack: FAILED (the points above; $(( $(date +%s) - started )) s)"
fi
