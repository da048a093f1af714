# The engine against cp -a, rsync -a, mv and sha256sum: a tree of small files, four large files and
# the many-files case with the engine's peak memory per file. Sourced by scripts/bench.
engine="$build/bench/transfer_bench"
work="$(mktemp -d "$folder/quorvex-transfer-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The same data for every contender: a tree of small files (1-16 KiB, a hundred to a folder, two
# levels deep) and four large files, from a fixed seed so runs compare.
echo "generating $treeFiles small files and 4 files of $largeMiB MiB in $work ..."
mkdir -p "$work/src/tree" "$work/src/large" "$work/src/many"
makeSmallTree "$work/src/tree" "$treeFiles"
for i in 1 2 3 4; do
  head -c "$((largeMiB * 1024 * 1024))" /dev/urandom >"$work/src/large/file$i.bin"
done
cat "$work"/src/large/* >/dev/null   # warm cache for all alike
sync

largeSet=("$work/src/large/file1.bin" "$work/src/large/file2.bin" "$work/src/large/file3.bin" "$work/src/large/file4.bin")
hasRsync=1
command -v rsync >/dev/null || { hasRsync=0; echo "rsync is not installed: its rows are left out"; }

# Best wall time of $runs runs of "$@"; before each run the destination is emptied and dirty pages
# are written out (neither timed).
best() {
  local best="" t0 t1
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/dst" "$work/dst2"; mkdir -p "$work/dst" "$work/dst2"; sync
    t0=$(now); "$@" >/dev/null; t1=$(now)
    best=$(awk -v a="$best" -v t0="$t0" -v t1="$t1" 'BEGIN { d = t1 - t0; if (a == "" || d < a) print d; else print a }')
  done
  echo "$best"
}
# Moves take the data from src to moved and are put back afterwards (untimed).
bestMove() {
  local items=("${@:2}") best="" t0 t1
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/moved"; mkdir -p "$work/moved"; sync
    t0=$(now); "$1" "${items[@]}" >/dev/null; t1=$(now)
    for item in "${items[@]}"; do mv "$work/moved/$(basename "$item")" "$item"; done
    best=$(awk -v a="$best" -v t0="$t0" -v t1="$t1" 'BEGIN { d = t1 - t0; if (a == "" || d < a) print d; else print a }')
  done
  echo "$best"
}

cpCopy() { cp -a "$@" "$work/dst/"; }
rsyncCopy() { rsync -a "$@" "$work/dst/"; }
engineCopy() { "$engine" copy "$@" "$work/dst"; }
engineVerifiedCopy() { "$engine" copy --verify "$@" "$work/dst"; }
# cp -a, then the checksums of both sides, as a user would check a copy by hand.
cpThenSha() {
  cp -a "$@" "$work/dst/"
  find "$@" -type f -print0 | xargs -0 -r sha256sum >/dev/null
  find "$work/dst" -type f -print0 | xargs -0 -r sha256sum >/dev/null
}
mvMove() { mv "$@" "$work/moved/"; }
engineMove() { "$engine" move "$@" "$work/moved"; }


# compare TITLE TARGET ITEMS...: TARGET is the most the engine's copy may take of cp -a's time
# ("" for none).
compare() {
  local title="$1" target="$2"; shift 2
  local items=("$@")
  echo
  echo "$title"
  local cp rs en ver sha mvT enMv
  cp=$(best cpCopy "${items[@]}");            row "cp -a" "$cp"; echo
  if [ $hasRsync = 1 ]; then
    rs=$(best rsyncCopy "${items[@]}");       row "rsync -a" "$rs"; echo
  fi
  en=$(best engineCopy "${items[@]}");        row "engine copy" "$en"
  printf '   engine/cp %sx' "$(ratio "$en" "$cp")"
  [ -n "$target" ] && printf ' (target <= %s)' "$target"
  [ $hasRsync = 1 ] && printf '   rsync/engine %sx' "$(ratio "$rs" "$en")"
  echo
  sha=$(best cpThenSha "${items[@]}");        row "cp -a + sha256sum of both sides" "$sha"; echo
  ver=$(best engineVerifiedCopy "${items[@]}"); row "engine copy --verify" "$ver"
  printf '   (cp+sha256sum)/engine %sx\n' "$(ratio "$sha" "$ver")"
  mvT=$(bestMove mvMove "${items[@]}");       row "mv (one volume)" "$mvT"; echo
  enMv=$(bestMove engineMove "${items[@]}");  row "engine move (one volume)" "$enMv"
  printf '   mv/engine %sx\n' "$(ratio "$mvT" "$enMv")"
}

echo
echo "machine: $(nproc) cores; data in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')); best of $runs runs, warm cache"
compare "small files: $treeFiles files of 1-16 KiB in one folder tree" "" "$work/src/tree"
compare "large files: 4 files of $largeMiB MiB" 0.50 "${largeSet[@]}"

# The small tree again with both held to two cores, as on a small laptop.
if [ "$(nproc)" -gt 2 ]; then
  # The first two cores this shell may run on ("0-7" gives "0,1").
  cores=$(taskset -pc $$ | awk -F': ' '{ n = split($2, parts, ","); c = 0
    for (i = 1; i <= n && c < 2; i++) { split(parts[i], r, "-"); hi = (r[2] == "" ? r[1] : r[2])
      for (k = r[1]; k <= hi && c < 2; k++) { printf "%s%d", (c ? "," : ""), k; c++ } } }')
  echo
  echo "small files on two cores (taskset -c $cores)"
  cp=$(best taskset -c "$cores" cp -a "$work/src/tree" "$work/dst/"); row "cp -a" "$cp"; echo
  en=$(best taskset -c "$cores" "$engine" copy "$work/src/tree" "$work/dst"); row "engine copy" "$en"
  printf '   engine/cp %sx (target <= 0.60)\n' "$(ratio "$en" "$cp")"
fi

# Many small files: what the engine holds per file shows in its peak memory.
if [ "$manyFiles" -gt 0 ]; then
  echo
  echo "generating $manyFiles files of 512 B ..."
  perl -e '
    my ($root, $count) = @ARGV;
    my $block = "m" x 512;
    for my $i (0 .. $count - 1) {
      my $dir = sprintf("%s/d%03d", $root, int($i / 1000));
      mkdir $dir unless -d $dir;
      open(my $out, ">", "$dir/f$i") or die "$dir/f$i: $!";
      print $out $block;
      close $out;
    }' "$work/src/many" "$manyFiles"
  sync
  echo "many files: $manyFiles files of 512 B"
  cp=$(best cpCopy "$work/src/many");   row "cp -a" "$cp"; echo
  en=$(best engineCopy "$work/src/many"); row "engine copy" "$en"
  printf '   engine/cp %sx
' "$(ratio "$en" "$cp")"
  rm -rf "$work/dst"; mkdir -p "$work/dst"; sync
  peak=$(/usr/bin/time -f "%M" "$engine" copy "$work/src/many" "$work/dst" 2>&1 >/dev/null | tail -n 1)
  rm -rf "$work/dst"; mkdir -p "$work/dst"; sync
  base=$(/usr/bin/time -f "%M" "$engine" copy "$work/src/many/d000/f0" "$work/dst" 2>&1 >/dev/null | tail -n 1)
  printf '  engine peak memory                 %8d KiB   (%d KiB for one file; %s bytes per file)\n' "$peak" "$base" \
    "$(awk -v p="$peak" -v b="$base" -v n="$manyFiles" 'BEGIN { printf "%.0f", (p - b) * 1024 / n }')"
fi
