# Batch rename: the preview of 10,000 files with three rules (replace, case, numbering), and
# applying those renames against Debian's file-rename doing the same renames in one run. Ratios are
# quorvex's time over file-rename's (below 1, quorvex is faster), each beside its target.
# Sourced by scripts/bench.
renamer="$build/bench/rename_bench"
renameFiles=10000
work="$(mktemp -d "$folder/quorvex-rename-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

if ! command -v file-rename >/dev/null; then
  echo "file-rename is not installed (Debian package rename): the rename suite is left out"
  return 0
fi

# "Holiday Snap 00001.JPG" ... : the same names in the file manager's order and the shell's.
makeRenameFiles() {
  rm -rf "$work/files"; mkdir -p "$work/files"
  perl -e 'for my $i (1 .. $ARGV[1]) {
    my $name = sprintf("%s/Holiday Snap %05d.JPG", $ARGV[0], $i);
    open(my $out, ">", $name) or die "$name: $!"; close $out }' "$work/files" "$renameFiles"
  sync
}

# The same three rules as rename_bench's, in Perl: "holiday shot 00001-00001.jpg".
fileRename() {
  (cd "$work/files" && file-rename -e 's/Snap/Shot/g; $_ = lc; s/\.([^.]*)$/sprintf("-%05d.%s", ++$main::n, $1)/e' -- *)
}
quorvexRename() { "$renamer" apply "$work/files"; }
# Each program with nothing to rename: its start-up, to set apart from the renaming.
fileRenameIdle() { file-rename -e 's/Snap/Shot/g' </dev/null; }
# The empty folder is made here, once: a mkdir in the timed part would count as quorvex's start-up.
mkdir -p "$work/empty"
quorvexIdle() { "$renamer" apply "$work/empty"; }
timedIdle() {
  local t0 t1
  t0=$(now); "$@" >/dev/null; t1=$(now)
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { print t1 - t0 }'
}

# One timed run of "$@" on fresh files (made untimed); its output is left in $work/out.
timedRename() {
  local t0 t1
  makeRenameFiles
  t0=$(now); "$@" >"$work/out"; t1=$(now)
  awk -v t0="$t0" -v t1="$t1" 'BEGIN { print t1 - t0 }'
}

echo
echo "batch rename: $renameFiles files in one folder ($(df -T "$work" | awk 'NR == 2 { print $2 }')); best of $runs runs"
makeRenameFiles
preview=$("$renamer" preview --repeat 10 "$work/files")
printf '  %-34s %8.1f ms (median %.1f ms; aim < 100 ms)\n' "preview, 3 rules" \
  "$(echo "$preview" | sed 's/.*"bestMs":\([0-9.]*\).*/\1/')" "$(echo "$preview" | sed 's/.*"medianMs":\([0-9.]*\).*/\1/')"

# Runs alternate between the two, so a busy machine weighs on both alike. Both rename the same
# fresh files, in the same folder, just made (so in the cache), each in one run of its own.
fr=""; qr=""; qin=""; fidle=""; qidle=""
for ((r = 0; r < runs; r++)); do
  fr=$(minTime "$fr" "$(timedRename fileRename)")
  qr=$(minTime "$qr" "$(timedRename quorvexRename)")
  qin=$(minTime "$qin" "$(sed 's/.*"ms":\([0-9.]*\).*/\1/' "$work/out" | awk '{ print $1 / 1000 }')")
  fidle=$(minTime "$fidle" "$(timedIdle fileRenameIdle)")
  qidle=$(minTime "$qidle" "$(timedIdle quorvexIdle)")
done
difference() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; print (d > 0 ? d : 0) }'; }
row "file-rename (one run)" "$fr"; echo
row "quorvex apply (whole run)" "$qr"
printf '   quorvex/file-rename %sx (target <= 1.00)\n' "$(ratio "$qr" "$fr")"
row "quorvex apply, in the process" "$qin"
printf '   quorvex/file-rename %sx (the driver'"'"'s start-up left out)\n' "$(ratio "$qin" "$fr")"
row "start-up, nothing to rename" "$fidle"; printf ' file-rename, %8.3f s quorvex\n' "$qidle"
fwork=$(difference "$fr" "$fidle"); qwork=$(difference "$qr" "$qidle")
row "renaming alone (run - start-up)" "$fwork"
printf ' file-rename, %8.3f s quorvex: quorvex/file-rename %sx (target <= 1.10)\n' "$qwork" "$(ratio "$qwork" "$fwork")"

# Both must have made the same names.
makeRenameFiles; fileRename >/dev/null; expected=$(ls "$work/files" | sort)
makeRenameFiles; quorvexRename >/dev/null; actual=$(ls "$work/files" | sort)
if [ "$expected" = "$actual" ]; then echo "  same names from both: yes"; else echo "  same names from both: NO"; fi
