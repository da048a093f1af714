# The clipboard walked in full against the real GNOME Files (Xvfb, as root): each way the
# clipboard or the session changes (our cut, Cancel Cut, the application restarted, a second
# window, Files' own Paste or ours, Files' own Cut then our paste key) with 1, 500, 2,000 and
# 5,000 files; afterwards the clipboard says exactly what is staged, every file lies in one place
# and Files still answers. The suite runs two of these sizes;
# Files' busy time at each size is bench/files_cut's. Sourced by scripts/bench.
tests="$build/tests/extension_tests"
echo
echo "clipboard walk: every change of the clipboard or the session with 1, 500, 2,000 and 5,000 files in GNOME Files"
if [ ! -x "$tests" ] || [ ! -x "$build/Quorvex.app/Contents/MacOS/Quorvex" ]; then
  echo "  skipped: the extension tests or the application are not built here"
else
  log="$folder/quorvex-clipboard-walk.log"
  started=$(date +%s)
  if QUORVEX_CLIPBOARD_WALK_SIZES=1,500,2000,5000 "$tests" \
      --gtest_filter='GnomeFilesLargeCutTest.TheClipboardSaysWhatIsStagedAfterEachChangeAtEachSize' >"$log" 2>&1; then
    if grep -q '\[  SKIPPED \]' "$log"; then
      echo "  skipped: $(grep -m1 -A1 'Skipped' "$log" | tail -1)"
    else
      echo "  passed in $(($(date +%s) - started)) s"
    fi
  else
    echo "  FAILED (see $log):"
    grep -E 'Failure|Expected|Which is|after the' "$log" | head -20 | sed 's/^/    /'
  fi
fi
