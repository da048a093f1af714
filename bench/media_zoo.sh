# The metadata attack in full: every format cleaning accepts over the whole image-zoo corpus of the
# hostile-world kit (../shared/hostile, or $QUORVEX_HOSTILE_KIT), cleaned in place and as copies.
# After cleaning, `image-zoo check` must find no marker in any output, `image-zoo pixels` must find
# the same kind and pixels for every output of the same format (a WebP becomes a PNG, whose kind
# has PNG fields the WebP lacks: only those may differ; a HEIC is encoded again, lossy: not
# compared), and before cleaning the inspector must list something sensitive in every file.
# Prints one line per failure and a summary; exits 1 when anything failed. Sourced by
# scripts/bench, or run alone: bash bench/media_zoo.sh (build=build by default).
build="${build:-build}"
tool="$build/bench/media_bench"
kit="${QUORVEX_HOSTILE_KIT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared/hostile}"
zoo="$kit/image-zoo"
if [ ! -x "$zoo" ]; then
  echo "image-zoo is not at $zoo (set QUORVEX_HOSTILE_KIT): the metadata attack is left out"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
work="$(mktemp -d "${folder:-/tmp}/quorvex-media-zoo-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$zoo" make "$work/corpus" >/dev/null || { echo "image-zoo cannot make its corpus"; exit 1; }
mapfile -t names < <(tail -n +2 "$work/corpus/MANIFEST.tsv" | cut -f1 | grep -Ei '\.(jpe?g|png|heic|heif|webp|tiff?|bmp|gif)$')
failures=0
fail() { echo "  FAIL $*"; failures=$((failures + 1)); }

echo "image-zoo corpus: ${#names[@]} files the cleaner accepts (of $(($(wc -l <"$work/corpus/MANIFEST.tsv") - 1)))"

# The inspector, before cleaning: something sensitive listed in every file.
listed=$("$tool" inspect "${names[@]/#/$work/corpus/}" 2>/dev/null)
for name in "${names[@]}"; do
  grep -q "^$work/corpus/$name	" <<<"$listed" || fail "inspector lists nothing sensitive in $name"
done

for mode in in-place copies; do
  rm -rf "$work/$mode"; cp -r "$work/corpus" "$work/$mode"
  args=(); [ "$mode" = in-place ] && args=(--in-place)
  "$tool" clean "${args[@]}" "${names[@]/#/$work/$mode/}" >"$work/clean.log" 2>&1 || fail "$mode: $(grep -v '^peak' "$work/clean.log" | head -5)"
  for name in "${names[@]}"; do
    base="${name%.*}"; ext="${name##*.}"
    case "$ext" in jpeg) out_ext=jpg ;; tif) out_ext=tiff ;; webp|bmp) out_ext=png ;; heif) out_ext=heic ;; *) out_ext="$ext" ;; esac
    if [ "$mode" = in-place ] && [ "$out_ext" = "$ext" -o "$ext/$out_ext" = "jpeg/jpg" -o "$ext/$out_ext" = "tif/tiff" ]; then
      output="$work/$mode/$name"
    else
      output="$work/$mode/${base}_clean.$out_ext"
    fi
    [ -f "$output" ] || { fail "$mode: no output for $name"; continue; }
    "$zoo" check "$output" >"$work/check.log" 2>&1 || fail "$mode: markers left in $(basename "$output"): $(tail -n +2 "$work/check.log" | head -3 | tr -s ' ')"
    case "$ext" in heic|heif) continue ;; esac
    "$zoo" pixels "$work/corpus/$name" "$output" >"$work/pixels.log" 2>&1
    if [ "$out_ext" = png ] && [ "$ext" != png ]; then
      # Only the fields a PNG has and its source lacks may differ.
      grep -E '^   ' "$work/pixels.log" | grep -vE 'png:IHDR\.[a-z_]+: None vs ' >/dev/null && fail "$mode: $name changed: $(tail -n +2 "$work/pixels.log" | head -3 | tr -s ' ')"
    else
      grep -q ': SAME$' "$work/pixels.log" || fail "$mode: $name changed: $(tail -n +2 "$work/pixels.log" | head -3 | tr -s ' ')"
    fi
  done
done
# The damage dimension over the whole corpus: every file cut at each entry boundary of its
# container, nested entries included, and with a byte changed in the header and the body of each
# entry, cleaned and converted to PNG. Each copy is refused, or handled correctly: a cleaned file
# with no marker, a converted picture equal to the original's or, where the changed byte gives
# another valid picture (a palette entry, a coefficient), equal to what the damaged copy itself
# shows. Anything else is wrong. Counted per format; the copies are judged in parallel.
echo
echo "damaged copies of the corpus (cut at every entry boundary, a byte changed in each entry's header and body):"
"$tool" damage "$work/damage" "${names[@]/#/$work/corpus/}" >"$work/damage.out" 2>/dev/null || fail "the damage walk stopped"
grep -v '^peak memory:' "$work/damage.out" >"$work/damage.tsv"
# A first frame smaller than its canvas (a changed byte in a GIF's image descriptor): the picture
# says nothing of the canvas around it, which viewers fill each their own way (ImageMagick with the
# background colour, we with black). The frame itself, where it stands, must be as the copy shows it.
frame_as_drawn() {
  local geometry
  geometry=$(identify -format '%wx%h%X%Y\n' "$1[0]" 2>/dev/null | head -1)
  case "$geometry" in *x*+*+*) ;; *) return 1 ;; esac
  [ "$(identify -format '%Wx%H' "$1[0]" 2>/dev/null)" != "$(identify -format '%wx%h' "$1[0]" 2>/dev/null)" ] || return 1
  local frame drawn same
  frame=$(mktemp --suffix=.png) drawn=$(mktemp --suffix=.png)
  convert "$1[0]" +repage "$frame" && convert "$2" -crop "$geometry" +repage "$drawn" &&
    [ "$(compare -metric AE "$frame" "$drawn" null: 2>&1)" = 0 ]
  same=$?
  rm -f "$frame" "$drawn"
  return $same
}
judge_copy() {
  local format file damage cleaned converted original clean convert
  IFS=$'\t' read -r format file damage cleaned converted original <<<"$1"
  if [ "$cleaned" = refused ]; then clean=refused
  elif "$zoo" check "$cleaned" >/dev/null 2>&1; then clean=correct
  else clean=markers; fi
  if [ "$converted" = refused ]; then convert=refused
  elif "$zoo" pixels "$original" "$converted" 2>/dev/null | grep -q ': SAME$'; then convert=correct
  # A PNG holds the first page only and has a kind of its own: the size and pixels of that page.
  elif ! "$zoo" pixels "$(dirname "$converted")/$file" "$converted" 2>/dev/null |
      grep -qE '^   (pages:|page 1 (Geometry|pixels differ))'; then convert=correct-as-damaged
  elif frame_as_drawn "$(dirname "$converted")/$file" "$converted"; then convert=correct-as-damaged
  else convert=different; fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$format" "$file" "$damage" "$clean" "$convert"
}
export -f judge_copy frame_as_drawn; export zoo
tr '\n' '\0' <"$work/damage.tsv" | xargs -0 -n 1 -P "$(nproc)" bash -c 'judge_copy "$1"' judge >"$work/verdicts.tsv"
declare -A refused=() correct=() wrong=() asDamaged=()
while IFS=$'\t' read -r format file damage clean convert; do
  for outcome in "$clean" "$convert"; do
    case "$outcome" in
      refused) refused[$format]=$((${refused[$format]:-0} + 1)) ;;
      correct) correct[$format]=$((${correct[$format]:-0} + 1)) ;;
      correct-as-damaged) correct[$format]=$((${correct[$format]:-0} + 1)); asDamaged[$format]=$((${asDamaged[$format]:-0} + 1)) ;;
      *) wrong[$format]=$((${wrong[$format]:-0} + 1)); fail "$file, $damage: $outcome" ;;
    esac
  done
done <"$work/verdicts.tsv"
printf '  %-6s %8s %8s %8s %8s %10s\n' format copies refused correct wrong as-damaged
for format in $(cut -f1 "$work/damage.tsv" | sort -u); do
  copies=$(awk -F'\t' -v f="$format" '$1 == f' "$work/damage.tsv" | wc -l)
  printf '  %-6s %8d %8d %8d %8d %10d   (clean and convert each)\n' "$format" "$copies" "${refused[$format]:-0}" \
    "${correct[$format]:-0}" "${wrong[$format]:-0}" "${asDamaged[$format]:-0}"
done
echo "$(wc -l <"$work/damage.tsv") damaged copies; peak memory of the walk $(awk '/^peak memory:/ { print $3 }' "$work/damage.out") KiB"

echo "metadata attack over image-zoo: $failures failure(s)"
[ "$failures" -eq 0 ]
