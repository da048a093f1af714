# Damaged input for every decoder of what the programs read from outside, under AddressSanitizer
# and UndefinedBehaviorSanitizer, for far more inputs than the test suite feeds: QUORVEX_FUZZ_INPUTS
# (default 100,000, some ten minutes) from seed QUORVEX_FUZZ_SEED (default 1). The driver is built
# in a sanitizer build of its own. A finding's input is left in $folder. Sourced by scripts/bench.
sanitizeBuild="$PWD/build-bench-sanitize"
cmake -S . -B "$sanitizeBuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$sanitizeBuild" --target decoder_fuzz_bench

echo "decoder fuzzing: ${QUORVEX_FUZZ_INPUTS:-100000} inputs, seed ${QUORVEX_FUZZ_SEED:-1}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
  "$sanitizeBuild/bench/decoder_fuzz_bench" --inputs "${QUORVEX_FUZZ_INPUTS:-100000}" \
  --seed "${QUORVEX_FUZZ_SEED:-1}" --finding "$folder/decoder-fuzz-finding.bin"
