# Helpers shared by the benchmark suites (sourced by scripts/bench before each suite).

now() { date +%s.%N; }
row() { printf '  %-34s %8.3f s' "$1" "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# The smaller of two times ("" counts as none).
minTime() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }

# The transfer benchmark's tree of small files (1-16 KiB, a hundred to a folder, two levels deep),
# from a fixed seed so runs and suites compare: makeSmallTree ROOT COUNT.
makeSmallTree() {
  mkdir -p "$1"
  perl -e '
  my ($root, $count) = @ARGV;
  srand(42);
  my $block = join("", map { chr(int(rand(256))) } 1 .. 16384);
  for my $i (0 .. $count - 1) {
    my $dir = sprintf("%s/d%02d/e%03d", $root, int($i / 1000) % 100, int($i / 100));
    mkdir sprintf("%s/d%02d", $root, int($i / 1000) % 100);
    mkdir $dir;
    my $size = 1024 + int(rand(15 * 1024 + 1));
    open(my $out, ">", "$dir/f$i.bin") or die "$dir/f$i.bin: $!";
    binmode $out;
    print $out substr($block, int(rand(16384 - $size + 1)), $size);
    close $out;
  }' "$1" "$2"
}

# Runs the parameterized tests FILTER of PROGRAM over every kind of volume in $zooKinds (fs-zoo,
# as root) and prints what passed, or the faults it found: walkZooKinds TITLE PROGRAM FILTER LOG.
walkZooKinds() {
  local title="$1" program="$2" filter="$3" log="$folder/$4"
  echo
  echo "$title over every kind of volume ($zooKinds) ..."
  if [ "$(id -u)" != 0 ]; then
    echo "  not walked: fs-zoo makes volumes as root only"
    return 0
  fi
  if QUORVEX_ZOO_KINDS="$zooKinds" "$program" --gtest_filter="$filter" --gtest_brief=1 >"$log" 2>&1; then
    grep -E '^\[  (PASSED|SKIPPED) ' "$log" | sed 's/^/  /'
    grep -E '^\[  SKIPPED \] Zoo' "$log" | sed 's/^/  /'
  else
    grep -E 'Failure|FAILED|SKIPPED|Expected|Which is|actual' "$log" | head -60 | sed 's/^/  /'
    echo "  the walk found faults (the whole log: $log)"
  fi
}
