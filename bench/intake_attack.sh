# The command intake and Undo attacked at every point: each way a command arrives (a command file,
# a link, a link through the running instance's socket, the mirror) with the application ended
# between delivery and run, while a write of its state fails at the queue or at the record of the
# commands run (ENOSPC, EIO), or with the state folder's lock held by another program from before
# the start (each client answered within 2 s, the main loop turning); a paste behind a staging
# that failed; a move killed before its record was written, with its record refused, and with its
# state's volume full (a small tmpfs, fs-zoo's ext4-fewinodes and ext4-fewblocks), each followed by
# a restart and Undo; and all of it with the state folder on every kind of volume fs-zoo makes. Each command must run exactly once, in order;
# Undo must revert the last operation the user saw or refuse with the reason.
#
# Runs the test programs of a build with tests (QUORVEX_TEST_BUILD, default ./build); the volumes
# need root; QUORVEX_ZOO_KINDS names fewer kinds (default: every kind). Sourced by scripts/bench,
# or run alone: bash bench/intake_attack.sh
tests="${QUORVEX_TEST_BUILD:-$PWD/build}/tests"
hostile="${QUORVEX_HOSTILE:-$PWD/../shared/hostile}"
appFilter='CommandWaysTests.*:CoordinatorCommandsTests.CommandsWaitingForALargeStaging*:CoordinatorCommandsTests.AStateFolderLockedElsewhere*:CoordinatorCommandsTests.APasteDoesNotWaitForDimmedIconRecords*:CoordinatorPasteTests.AFailedStaging*:UnrecordedPasteTests.*:ServicesPromptTests.*'
moveFilter='UnrecordedMoveTests.*'

if [ ! -x "$tests/app_tests" ] || [ ! -x "$tests/transfer_tests" ]; then
  echo "intake attack: no test programs in $tests (build with tests first, or set QUORVEX_TEST_BUILD)"
  return 0 2>/dev/null || exit 0
fi

# Short folder names throughout: the tests' runtime folders lie some levels below each volume, and
# a Unix socket's path may not pass 107 bytes.
zoo="$(mktemp -d "${TMPDIR:-/tmp}/qia-XXXXXX")"
# The runtime folders (and the private buses' sockets) stay on a memory volume, as a session's
# runtime folder does; only the state, which lives in the home folder, goes on the zoo's volume.
runtimeBase="$(mktemp -d /dev/shm/qir-XXXXXX 2>/dev/null || mktemp -d "${TMPDIR:-/tmp}/qir-XXXXXX")"
cleanupZoo() { "$hostile/fs-zoo" down "$zoo" >/dev/null 2>&1; rm -rf "$zoo" "$zoo-default" "$runtimeBase"; }
trap cleanupZoo EXIT

# One line per volume: KIND PATH FEATURES; a kind this machine cannot make is left out, with its
# reason on stderr.
volumes="$("$hostile/fs-zoo" up "$zoo" ${QUORVEX_ZOO_KINDS:+--kinds "$QUORVEX_ZOO_KINDS"} 2>"$zoo.skipped" || true)"
fullVolumes=""
while read -r kind path _; do
  case "$kind" in ext4-fewinodes|ext4-fewblocks) fullVolumes="$fullVolumes $path" ;; esac
done <<<"$volumes"

failures=0
# attack NAME TMPDIR: the walk with the temporary folders (and with them the state folder) there,
# the runtime folders on the memory volume.
attack() {
  local name="$1" tmp="$2" log="$zoo/$1.log"
  mkdir -p "$tmp"
  if TMPDIR="$tmp" QUORVEX_TEST_RUNTIME_BASE="$runtimeBase" CI=true QUORVEX_FULL_WALK=1 taskset -c 2-7 "$tests/app_tests" --gtest_filter="$appFilter" >"$log" 2>&1 &&
     TMPDIR="$tmp" QUORVEX_TEST_RUNTIME_BASE="$runtimeBase" CI=true QUORVEX_FULL_VOLUMES="$fullVolumes" taskset -c 2-7 "$tests/transfer_tests" \
       --gtest_filter="$moveFilter" >>"$log" 2>&1; then
    printf '  %-34s %s\n' "$name" "every command once, in order; Undo right"
  else
    failures=$((failures + 1))
    printf '  %-34s %s\n' "$name" "FAILED:"
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is|actual' "$log" | head -20 | sed 's/^/      /'
  fi
}

echo "intake attack: ways in x restart x state write failing x volume, and Undo after a lost record"
attack "default temporary folder" "$zoo-default"
while read -r kind path features; do
  [ -n "$kind" ] || continue
  case "$kind" in
    # Too small for the test's own files: they are the full state volumes above.
    ext4-fewinodes|ext4-fewblocks|readonly) continue ;;
  esac
  case "$features" in *gone*|*frozen*) continue ;; esac
  attack "state folder on $kind" "$path/t"
done <<<"$volumes"
if [ -s "$zoo.skipped" ]; then sed 's/^/  not made here: /' "$zoo.skipped"; fi
rm -f "$zoo.skipped"
echo "  volumes failed: $failures"
