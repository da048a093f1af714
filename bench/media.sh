# Image conversion against libvips' own vipsthumbnail run on every core (xargs -P$(nproc)): 40
# photo-sized JPEGs (4000x3000) to JPEG at quality 85 without metadata, at the converter's default
# size (original) and at 1920 px, with the service's peak memory. Sourced by scripts/bench.
tool="$build/bench/media_bench"
work="$(mktemp -d "$folder/quorvex-media-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
photoCount="${mediaPhotos:-40}"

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
