# The folder organizer against find + mv: 20,000 files of one folder sorted into one folder per
# extension, and the undo that puts them back. Sourced by scripts/bench.
organizer="$build/bench/organize_bench"
organizeFiles="${organizeFiles:-20000}"
extensions=(jpg png pdf txt md csv zip mp4 mp3 py js html doc xls json xml gz mov wav rs)
work="$(mktemp -d "$folder/quorvex-organize-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo
echo "generating $organizeFiles files with ${#extensions[@]} extensions in one folder ..."
mkdir -p "$work/files"
perl -e '
  my ($root, $count, @ext) = @ARGV;
  for my $i (0 .. $count - 1) {
    my $name = sprintf("%s/file%05d.%s", $root, $i, $ext[$i % @ext]);
    open(my $out, ">", $name) or die "$name: $!";
    print $out "x" x ($i % 64);
    close $out;
  }' "$work/files" "$organizeFiles" "${extensions[@]}"
sync
original="$(cd "$work/files" && find . | sort | md5sum)"

# The same moves by hand: one folder per extension, one find with mv -t for each.
findOrganize() {
  local ext upper
  for ext in "${extensions[@]}"; do
    upper="${ext^^}"
    mkdir "$work/files/$upper"
    find "$work/files" -maxdepth 1 -type f -name "*.$ext" -exec mv -t "$work/files/$upper" {} +
  done
}
findUndo() {
  local ext upper
  for ext in "${extensions[@]}"; do
    upper="${ext^^}"
    find "$work/files/$upper" -mindepth 1 -maxdepth 1 -exec mv -t "$work/files" {} +
    rmdir "$work/files/$upper"
  done
}
organizerOrganize() { "$organizer" organize --mode byExtension --state "$work/state" "$work/files"; }
organizerUndo() { "$organizer" undo --state "$work/state"; }

# Wall time of one call, output discarded; fails when the call does.
timed() {
  local t0 t1
  t0=$(now); "$@" >/dev/null || { echo "$* failed" >&2; return 1; }; t1=$(now)
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.6f", t1 - t0 }'
}
sameAsOriginal() {
  [ "$(cd "$work/files" && find . | sort | md5sum)" = "$original" ] || { echo "the folder did not come back as it was" >&2; exit 1; }
}

bestFindOrganize="" bestFindUndo="" bestOrganize="" bestUndo=""
for ((r = 0; r < runs; r++)); do
  sync
  t=$(timed findOrganize) || exit 1; bestFindOrganize=$(minTime "$bestFindOrganize" "$t")
  t=$(timed findUndo) || exit 1; bestFindUndo=$(minTime "$bestFindUndo" "$t")
  sameAsOriginal
  # A history of its own each run, as a first organize of the folder would find it.
  rm -rf "$work/state"; sync
  t=$(timed organizerOrganize) || exit 1; bestOrganize=$(minTime "$bestOrganize" "$t")
  t=$(timed organizerUndo) || exit 1; bestUndo=$(minTime "$bestUndo" "$t")
  sameAsOriginal
done

echo "organize: $organizeFiles files of one folder by extension into ${#extensions[@]} folders, and back; best of $runs runs ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"
row "find -exec mv -t, per extension" "$bestFindOrganize"; echo
row "organizer (plan + execute)" "$bestOrganize"
printf '   %s x find\n' "$(ratio "$bestOrganize" "$bestFindOrganize")"
row "find -exec mv -t back, per ext." "$bestFindUndo"; echo
row "organizer undo" "$bestUndo"
printf '   %s x find (target at most 0.50)\n' "$(ratio "$bestUndo" "$bestFindUndo")"
