# The counts of the Wine test scripts, sourced by each: pass and fail of one check, run_gtest for
# a GoogleTest program (its counts from its JSON report), add_counts for a script run by another,
# and the summary line "LABEL: N passed, M failed" (wine_label, set before sourcing).
# shellcheck shell=bash

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1"; }
summary() {
  echo "${wine_label:?}: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# run_gtest NAME EXE [ARGS...]: runs a GoogleTest program under Wine (its output in
# $build/wine-NAME.log, its report in $build/wine-NAME.json) and adds its counts: each test that
# passed, failed or was skipped; a program that ends without its report, or with an exit code
# while no test failed, is one failure more.
run_gtest() {
  local name="$1" exe="$2" log="$build/wine-$1.log" report="$build/wine-$1.json" rc=0 counts
  rm -f "$report"
  wine "$exe" "${@:3}" --gtest_output="json:Z:$report" >"$log" 2>&1 || rc=$?
  grep -E '^\[  (FAILED|PASSED|SKIPPED) ' "$log" || true
  if ! counts="$(python3 - "$report" 2>/dev/null <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
results = [case.get("result", "COMPLETED") for suite in report.get("testsuites", [])
           for case in suite.get("testsuite", [])
           if case.get("status", "RUN") == "RUN"]
bad = sum(1 for suite in report.get("testsuites", []) for case in suite.get("testsuite", [])
          if case.get("failures"))
skipped = sum(1 for r in results if r == "SKIPPED")
print(len(results) - bad - skipped, bad, skipped)
PY
)"; then
    # No report: the program ended before its last test (a crash that Wine's debugger reported
    # and that may still give exit code 0).
    fail "$name ended without its report, exit code $rc (log: $log)"
    tail -n 20 "$log"
    return
  fi
  local ok bad skip
  read -r ok bad skip <<<"$counts"
  passed=$((passed + ok))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
  echo "$name: $ok passed, $bad failed, $skip skipped"
  if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then
    fail "$name exited with $rc (log: $log)"
    tail -n 20 "$log"
  fi
}

# add_counts LABEL LOG: adds the counts of the summary line "LABEL: N passed, M failed" in LOG,
# written by a script that another one ran; no such line is one failure.
add_counts() {
  local line
  line="$(grep -E "^$1: [0-9]+ passed, [0-9]+ failed$" "$2" | tail -n 1)"
  if [ -z "$line" ]; then
    fail "the $1 tests did not finish (log: $2)"
    return
  fi
  passed=$((passed + $(sed 's/^[^:]*: \([0-9]*\) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed 's/.* \([0-9]*\) failed$/\1/' <<<"$line")))
}
