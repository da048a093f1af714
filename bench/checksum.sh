# The checksum service (SHA-256 and MD5 in one pass) against sha256sum then md5sum, and against
# rhash --sha256 --md5 (one pass, like ours), on one file of $checksumMiB MiB (1 GiB unless set).
# Sourced by scripts/bench.
service="$build/bench/checksum_bench"
checksumMiB="${checksumMiB:-1024}"
work="$(mktemp -d "$folder/quorvex-checksum-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"

echo
echo "generating one file of $checksumMiB MiB in $work ..."
head -c "$((checksumMiB * 1024 * 1024))" /dev/urandom >"$file"
sync
hasRhash=1
command -v rhash >/dev/null || { hasRhash=0; echo "rhash is not installed: its row is left out"; }

# Best wall time of $runs runs of "$@", each started with the file in the page cache (untimed),
# so every contender hashes from memory alike.
bestOf() {
  local best="" t0 t1
  for ((r = 0; r < runs; r++)); do
    cat "$file" >/dev/null
    t0=$(now); "$@" >/dev/null; t1=$(now)
    best=$(minTime "$best" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  echo "$best"
}
toolsOneAfterTheOther() { sha256sum "$file"; md5sum "$file"; }
rhashBoth() { rhash --sha256 --md5 "$file"; }

# The service must agree with the tools before its time means anything.
ours="$("$service" "$file")"
oursSha=$(awk '$1 == "sha256" { print $2 }' <<<"$ours")
oursMd5=$(awk '$1 == "md5" { print $2 }' <<<"$ours")
toolSha=$(sha256sum "$file" | cut -c1-64)
toolMd5=$(md5sum "$file" | cut -c1-32)
if [ "$oursSha" = "$toolSha" ] && [ "$oursMd5" = "$toolMd5" ]; then
  echo "digests agree with sha256sum and md5sum"
else
  echo "DIGESTS DIFFER: service $oursSha $oursMd5, tools $toolSha $toolMd5"
fi

echo
echo "checksums: one file of $checksumMiB MiB; $(nproc) cores; best of $runs runs, warm cache"
svc=$(bestOf "$service" "$file");            row "checksum service (one pass)" "$svc"; echo
two=$(bestOf toolsOneAfterTheOther);          row "sha256sum then md5sum" "$two"
printf '   (sha256sum+md5sum)/service %sx\n' "$(ratio "$two" "$svc")"
if [ $hasRhash = 1 ]; then
  rh=$(bestOf rhashBoth);                     row "rhash --sha256 --md5" "$rh"
  printf '   rhash/service %sx\n' "$(ratio "$rh" "$svc")"
fi
awk -v s="$svc" -v t="$two" 'BEGIN { if (s <= t / 2) print "  service within half the time of the two tools: yes"; else print "  service within half the time of the two tools: NO" }'
