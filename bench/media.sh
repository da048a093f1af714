# Image conversion against libvips' own vipsthumbnail run on every core (xargs -P$(nproc)): 40
# photo-sized JPEGs (4000x3000) to JPEG at quality 85 without metadata, at the converter's default
# size (original) and at 1920 px, with the service's peak memory. Then the peak memory of the two
# cases memory must stay bounded in (each in a fresh process, at most $peakBoundKiB): 20000x20000
# PNGs (small on disk, plain and interlaced) converted to 1920 px, and a merge of 20 of the photos
# into one PDF. Then the peak memory (RSS high-water mark) of cleaning and of HEIC conversion on
# inputs made in the work folder: a 972 MB 4-page TIFF, a 600 MB JPEG of 100x100 px (trailing
# data), the same size of comment segments (cleaned and inspected), a PNG of a few hundred bytes
# whose text chunk states 1.4 GB (cleaned and inspected), a batch of four 486 MB TIFFs,
# and one and four 100 MP photos to HEIC at the original size (refused under a fixed budget of
# 384 MiB: the HEVC encoder holds the whole picture many times over) and at 2560 px. Last, phone
# photos of 12, 16 and 24 MP to HEIC at their original size under the budget that follows the
# memory free, with the service's estimate beside the measured peak. Sourced by scripts/bench.
tool="$build/bench/media_bench"
work="$(mktemp -d "$folder/quorvex-media-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
photoCount="${mediaPhotos:-40}"
peakBoundKiB=$((500 * 1024))

if ! command -v vipsthumbnail >/dev/null; then
  echo "vipsthumbnail is not installed (Debian package libvips-tools): the media suite is left out"
  exit 0
fi

echo "generating $photoCount JPEGs of 4000x3000 in $work ..."
"$tool" generate "$work/src" "$photoCount" 4000 3000
photos=("$work"/src/photo*.jpg)
cat "${photos[@]}" >/dev/null   # warm cache for all alike
sync

# Best wall time of $runs runs; the outputs of the last run are removed before each (untimed).
bestOf() {
  local best="" t0 t1
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/src/Converted" "$work/vt"; mkdir -p "$work/vt"; sync
    t0=$(now); "$@" >/dev/null; t1=$(now)
    best=$(minTime "$best" "$(awk -v t0="$t0" -v t1="$t1" 'BEGIN { print t1 - t0 }')")
  done
  echo "$best"
}

# vipsthumbnail bounds both sides; 4000 keeps the original size of these photos.
thumbnails() {
  printf '%s\0' "${photos[@]}" |
    xargs -0 -n 4 -P "$(nproc)" vipsthumbnail --size "${1}x${1}" -o "$work/vt/%s.jpg[Q=85,strip]"
}
service() { "$tool" convert "$1" "${photos[@]}"; }

echo
echo "machine: $(nproc) cores; data in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')); best of $runs runs, warm cache"
for preset in 0 1920; do
  label=$([ "$preset" = 0 ] && echo "original size (the default)" || echo "$preset px")
  size=$([ "$preset" = 0 ] && echo 4000 || echo "$preset")
  echo "$photoCount JPEGs 4000x3000 to JPEG, $label"
  vt=$(bestOf thumbnails "$size");  row "vipsthumbnail, xargs -P$(nproc)" "$vt"; echo
  sv=$(bestOf service "$preset");   row "convertImages" "$sv"
  printf '   vipsthumbnail/service %sx\n' "$(ratio "$vt" "$sv")"
  rm -rf "$work/src/Converted"; sync
  read -r peak cpu < <(/usr/bin/time -f "%M %P" "$tool" convert "$preset" "${photos[@]}" 2>&1 >/dev/null | tail -n 1)
  printf '  convertImages peak memory          %8d KiB   (CPU use %s of one core)\n' "$peak" "$cpu"
done

# Peak memory of one run of the driver, as it reports it: peakOf ARGS...
peakOf() { "$tool" "$@" 2>/dev/null | awk '/^peak memory:/ { print $3 }'; }
peakRow() {
  local verdict="within"
  [ "$2" -le "$peakBoundKiB" ] || verdict="OVER"
  printf '  %-44s %8d KiB   (%s the bound of %d KiB)\n' "$1" "$2" "$verdict" "$peakBoundKiB"
}

echo
echo "peak memory, each case in a fresh process"
"$tool" plain "$work/giant.png" 20000
"$tool" plain "$work/giant-interlaced.png" 20000 interlaced
for giant in giant-interlaced giant; do
  rm -rf "$work/Converted"
  peakRow "20000x20000 $giant.png to 1920 px" "$(peakOf convert 1920 "$work/$giant.png")"
done
# Above the default limit of 100 megapixels both are refused; raised, the plain one is decoded
# streaming and shrunk on the way (an interlaced PNG can only be decoded whole).
rm -rf "$work/Converted"
peakRow "20000x20000 giant.png, limit 500 MP" "$(peakOf convert --max-megapixels 500 1920 "$work/giant.png")"
rm -rf "$work/Converted"
merged=("${photos[@]:0:20}")
peakRow "merge of ${#merged[@]} JPEGs 4000x3000" "$(peakOf merge "${merged[@]}")"
rm -f "$work"/src/Merged*.pdf

# One batch in a fresh process, its peak memory and what came of it: batchRow LABEL ARGS...
batchRow() {
  local label="$1" output peak outcome refused
  shift
  output=$("$tool" "$@" 2>/dev/null || true)
  peak=$(awk '/^peak memory:/ { print $3 }' <<<"$output")
  outcome=$(grep -E '^[0-9]+ (cleaned|converted), ' <<<"$output" || true)
  refused=$(sed -n 's/^refused: //p' <<<"$output")
  peakRow "$label" "${peak:-0}"
  printf '  %-44s %s%s\n' "" "$outcome" "${refused:+ (first refusal: $refused)}"
}

echo
echo "peak memory of cleaning and HEIC conversion, each case in a fresh process (target $peakBoundKiB KiB each)"
mkdir -p "$work/clean" "$work/batch" "$work/mp100"
"$tool" tiff "$work/clean/pages4.tif" 9000 4            # 9000 x 9000 RGB x 4 pages: 972 MB
"$tool" padded "$work/clean/padded.jpg" 572             # 100 x 100 px in 600 MB
"$tool" commented "$work/clean/commented.jpg" 572       # 100 x 100 px after 600 MB of comments
for i in 1 2 3 4; do "$tool" tiff "$work/batch/scan$i.tif" 9000 2; done   # 486 MB each
"$tool" generate "$work/mp100" 4 10000 10000
sync
batchRow "clean a 972 MB 4-page TIFF" clean "$work/clean/pages4.tif"
batchRow "clean a 600 MB JPEG of 100x100 px" clean "$work/clean/padded.jpg"
batchRow "clean a JPEG of 600 MB of comments" clean "$work/clean/commented.jpg"
peakRow "inspect a JPEG of 600 MB of comments" "$(peakOf inspect "$work/clean/commented.jpg")"
# A few hundred bytes whose text chunk states 1.4 GB: nothing is allocated for that length.
"$tool" damaged-text "$work/clean/damaged-text.png"
batchRow "clean a PNG whose text chunk states 1.4 GB" clean "$work/clean/damaged-text.png"
peakRow "inspect a PNG whose text chunk states 1.4 GB" "$(peakOf inspect "$work/clean/damaged-text.png")"
batchRow "clean four 486 MB TIFFs in a batch" clean "$work"/batch/scan*.tif
rm -f "$work"/clean/*_clean* "$work"/batch/*_clean*
mp100=("$work"/mp100/photo*.jpg)
for preset in 0 2560; do
  label=$([ "$preset" = 0 ] && echo "original size" || echo "$preset px")
  rm -rf "$work/mp100/Converted"
  batchRow "one 100 MP photo to HEIC, $label" convert --memory-budget 384 --format heic "$preset" "${mp100[0]}"
  rm -rf "$work/mp100/Converted"
  batchRow "four 100 MP photos to HEIC, $label" convert --memory-budget 384 --format heic "$preset" "${mp100[@]}"
done
rm -rf "$work/clean" "$work/batch" "$work/mp100"

echo
echo "phone photos to HEIC at their original size, each in a fresh process (budget: a share of the memory free)"
for size in "12 4000 3000" "16 4608 3456" "24 6000 4000"; do
  read -r mp width height <<<"$size"
  mkdir -p "$work/mp$mp"
  "$tool" generate "$work/mp$mp" 1 "$width" "$height"
  output=$("$tool" convert --format heic 0 "$work/mp$mp/photo001.jpg" 2>/dev/null || true)
  estimate=$(awk '/^estimate:/ { print $2 }' <<<"$output")
  peak=$(awk '/^peak memory:/ { print $3 }' <<<"$output")
  outcome=$(grep -E '^[0-9]+ converted, ' <<<"$output" || true)
  printf '  %-44s %8d KiB peak, %8d KiB estimated (%s%%)   %s\n' "one $mp MP photo ($width x $height)" "${peak:-0}" \
    "${estimate:-0}" "$(awk -v e="${estimate:-0}" -v p="${peak:-1}" 'BEGIN { printf "%+.0f", (e - p) * 100 / p }')" "$outcome"
  rm -rf "$work/mp$mp"
done
