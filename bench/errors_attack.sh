#!/bin/bash
# Walks every failure point of two failing operations, in full, with the hostile-world kit:
#
#   bench/errors_attack.sh [BUILD_DIR]       (root: it mounts small volumes)
#
# - permanent delete of a folder with an I/O error at each unlink in turn: the report counts
#   exactly the items that went (top level and inside the folder that stayed) and the bytes they
#   freed; what stays is intact;
# - a copy into a volume that fills up, at each write from the first on (every later one failing
#   too): every failure names the destination volume, the source is intact and every file that
#   arrived is whole.
# The suite samples these dimensions (PermanentDeleteServiceTest, TransferEngineTest); this script
# walks them whole. Exit status 1 when a point failed its check.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
hostile="${QUORVEX_HOSTILE_KIT:-$here/../../shared/hostile}"
faultgrid="$hostile/faultgrid"
[ -x "$faultgrid" ] || { echo "faultgrid not found at $faultgrid (set QUORVEX_HOSTILE_KIT)" >&2; exit 2; }
work="$(mktemp -d /tmp/quorvex-errors-attack-XXXXXX)"
cleanup() { umount -l "$work/volume" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export WORK="$work" BUILD="$build"
status=0

# --- permanent delete ------------------------------------------------------------------------
cat > "$work/delete-setup.sh" <<'SH'
rm -rf "$WORK/victim"; mkdir -p "$WORK/victim/sub"
for i in $(seq 1 12); do head -c $((i * 100)) /dev/zero > "$WORK/victim/f$i"; done
for i in $(seq 1 6); do head -c $((i * 10)) /dev/zero > "$WORK/victim/sub/g$i"; done
find "$WORK/victim" -mindepth 1 | sort > "$WORK/before.list"
find "$WORK/victim" -type f -printf '%p %s\n' | sort > "$WORK/before.sizes"
SH
cat > "$work/delete-check.sh" <<'SH'
line=$(cat "$WORK/out")
removed=$(printf '%s' "$line" | sed -E 's/.*"removedInside":([0-9]+).*/\1/')
freed=$(printf '%s' "$line" | sed -E 's/.*"freed":([0-9]+).*/\1/')
deleted=$(printf '%s' "$line" | sed -E 's/.*"deleted":([0-9]+).*/\1/')
if [ "$deleted" = 1 ]; then [ ! -e "$WORK/victim" ] || { echo "reported deleted, still there"; exit 1; }; exit 0; fi
gone=$(comm -23 "$WORK/before.list" <(find "$WORK/victim" -mindepth 1 | sort) | wc -l)
[ "$gone" = "$removed" ] || { echo "gone $gone, reported removed inside $removed: $line"; exit 1; }
# Every file that stays is whole (made of zeros of its own size).
for f in $(find "$WORK/victim" -type f); do
  [ -z "$(tr -d '\0' < "$f")" ] || { echo "$f changed"; exit 1; }
done
bytes=$(comm -23 "$WORK/before.list" <(find "$WORK/victim" -mindepth 1 | sort) |
  while read -r gonePath; do grep "^$gonePath " "$WORK/before.sizes" | cut -d' ' -f2; done | awk '{s += $1} END {print s + 0}')
[ "$freed" = "$bytes" ] || { echo "freed $freed, gone $bytes bytes: $line"; exit 1; }
SH
echo "permanent delete: an I/O error at every unlink"
if ! "$faultgrid" walk fail EIO -e unlinkat,unlink,rmdir --setup "bash $work/delete-setup.sh" \
    --check "bash $work/delete-check.sh" -- \
    sh -c "'$build/bench/delete_bench' '$work/victim' > '$work/out' 2>/dev/null || true"; then
  status=1
fi

# --- copy into a volume that fills up -------------------------------------------------------
mkdir -p "$work/volume"
if mount -t tmpfs -o size=4m tmpfs "$work/volume" 2>/dev/null; then
  cat > "$work/copy-setup.sh" <<'SH'
rm -rf "$WORK/volume/"* "$WORK/many"; mkdir -p "$WORK/many"
for i in $(seq 1 20); do head -c $((i * 4096)) /dev/urandom > "$WORK/many/f$i"; done
(cd "$WORK/many" && sha256sum f* | sort) > "$WORK/many.sums"
SH
  cat > "$work/copy-check.sh" <<'SH'
(cd "$WORK/many" && sha256sum f* | sort) | cmp -s - "$WORK/many.sums" || { echo "source changed"; exit 1; }
if [ -d "$WORK/volume/many" ]; then
  (cd "$WORK/volume/many" && for f in f*; do grep -q "  $f\$" "$WORK/many.sums" || continue
     grep -q "^$(sha256sum "$f" | cut -d' ' -f1)  $f\$" "$WORK/many.sums" || { echo "$f arrived damaged"; exit 1; }; done)
fi
# Each failure names the volume, never the folder written into.
if grep -q '^failed:' "$WORK/err"; then
  if grep '^failed:' "$WORK/err" | grep -v 'Insufficient space on volume' | grep -q 'space'; then
    echo "a failure names another place:"; grep '^failed:' "$WORK/err" | head -3; exit 1
  fi
fi
SH
  echo "copy: the volume full from each write on"
  if ! "$faultgrid" walk fail ENOSPC --all-after -e write,pwrite64,copy_file_range,fallocate \
      --setup "bash $work/copy-setup.sh" --check "bash $work/copy-check.sh" -- \
      sh -c "'$build/bench/transfer_bench' copy --no-clone '$work/many' '$work/volume' > '$work/out' 2> '$work/err' || true"; then
    status=1
  fi
else
  echo "copy walk skipped: cannot mount a tmpfs here (not root)" >&2
  status=1
fi
exit $status
