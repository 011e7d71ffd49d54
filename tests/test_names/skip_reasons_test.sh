#!/usr/bin/env bash
# Every skip says why, where build.sh's test summary finds it: each
# GTEST_SKIP() streams its reason (gtest prints it under "Skipped"), and
# each script that skips with status 77 prints "skipped: REASON" just
# before.
#
# Usage: skip_reasons_test.sh TESTS-DIR
set -uo pipefail

tests_dir=$1
problems=()
while IFS= read -r hit; do
    problems+=("a GTEST_SKIP without its reason: $hit")
done < <(grep -rnE --include='*.cpp' --include='*.h' 'GTEST_SKIP\(\)' "$tests_dir" | grep -vE 'GTEST_SKIP\(\) *<<')
while IFS= read -r script; do
    while IFS= read -r number; do
        # The line itself, or one of the three before it.
        from=$((number > 3 ? number - 3 : 1))
        sed -n "${from},${number}p" "$script" | grep -q 'echo "skipped: ' ||
            problems+=("exit 77 without a \"skipped: REASON\" line before it: $script:$number")
    done < <(grep -nE '\bexit 77\b' "$script" | grep -v '^[0-9]*: *#' | cut -d: -f1)
done < <(grep -rlE --include='*.sh' '\bexit 77\b' "$tests_dir")

if ((${#problems[@]} == 0)); then
    echo "ok: every skip in $tests_dir names its reason"
    echo "1 passed, 0 failed"
    exit 0
fi
printf 'FAILED: %s\n' "${problems[@]}"
echo "0 passed, 1 failed"
exit 1
