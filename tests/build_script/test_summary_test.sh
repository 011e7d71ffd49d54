#!/usr/bin/env bash
# build.sh test when stages fail: every stage still runs, and the end names
# each failed stage and its failing tests, then exits 1; the tests a stage
# skipped are listed with the reason each gave, whether the stages pass or
# fail. cmake and ctest are stand-ins that record their calls; a stage's
# build fails when its directory is in BUILD_FAILS, and its tests when it
# is in TESTS_FAIL, with ctest's list of the failed tests written as ctest
# writes it; a stage in TESTS_SKIP skips a GoogleTest case and a script,
# its console log (--output-log) and LastTest.log written as ctest writes
# them.
#
# Usage: test_summary_test.sh SOURCE-DIR
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-test-summary.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/tree"
cp "$source_dir/build.sh" "$work/tree/"
calls=$work/calls
bin=$work/bin
mkdir "$bin"

# stand_in NAME BODY
stand_in() {
    printf '#!%s\n%s\n' "$BASH" "$2" >"$bin/$1"
    chmod +x "$bin/$1"
}
record="echo \"\${0##*/} \$*\" >>'$calls'"
stand_in dpkg-query 'printf "install ok installed\n"'
stand_in apt-get "$record; exit 1"
stand_in sudo "$record; exit 1"
stand_in cmake "$record"'
if [[ $1 == --build ]]; then
    case " $BUILD_FAILS " in *" $2 "*) exit 1 ;; esac
fi
exit 0'
stand_in ctest "$record"'
dir=$2
console=
while (($# > 0)); do
    [[ $1 != --output-log ]] || console=$2
    shift
done
mkdir -p "$dir/Testing/Temporary"
case " $TESTS_SKIP " in
    *" $dir "*)
        printf "%s\n" "" "The following tests did not run:" \
            "	 87 - Cases/Ports.NeedANode/Com1 (Skipped)" "	 91 - man_pages_render (Skipped)" "" >"$console"
        cat >"$dir/Testing/Temporary/LastTest.log" <<LOG
Start testing: Jan 05 05:20 UTC
----------------------------------------------------------
87/91 Testing: Cases/Ports.NeedANode/Com1
87/91 Test: Cases/Ports.NeedANode/Com1
Output:
----------------------------------------------------------
[ RUN      ] Cases/Ports.NeedANode/Com1
/src/tests/ports_tool/port_survey_test.cpp:240: Skipped
making a device node needs root

[  SKIPPED ] Cases/Ports.NeedANode/Com1 (0 ms)
<end of output>
Test time =   0.00 sec
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
"Cases/Ports.NeedANode/Com1" end time: Jan 05 05:20 UTC
----------------------------------------------------------

91/91 Testing: man_pages_render
91/91 Test: man_pages_render
Output:
----------------------------------------------------------
skipped: groff is not installed (groff-base)
<end of output>
Test time =   0.00 sec
----------------------------------------------------------
Test Passed.
"man_pages_render" end time: Jan 05 05:20 UTC
----------------------------------------------------------
LOG
        ;;
esac
case " $TESTS_FAIL " in
    *" $dir "*)
        printf "12:Suite.FirstFails\n40:Cases/Suite.SecondFails/OneCase\n" >"$dir/Testing/Temporary/LastTestsFailed.log"
        exit 8 ;;
    *" $dir:nolist "*) exit 8 ;;
esac
exit 0'

ctest_call() {
    echo "ctest --test-dir $1 --output-on-failure -j 1${2:+ $2} --output-log $1/ctest-console.log"
}
default_ctest=$(ctest_call build)
asan_ctest=$(ctest_call build-asan "--label-exclude build_script")
release_ctest=$(ctest_call build-release "--label-exclude build_script")

# what | BUILD_FAILS | TESTS_FAIL | TESTS_SKIP | exit status | stderr's closing lines, ';' between | ctest calls, ';' between
cases=(
    "every stage passes||||0|build.sh: test: every stage passed: default (build/), ASan+UBSan (build-asan/), Release (build-release/)|$default_ctest;$asan_ctest;$release_ctest"
    "tests fail in the first stage and the last one's build fails: the middle one runs all the same|build-release|build||1|build.sh: test: failed stages:;  default (build/): 2 of its tests failed;  Release (build-release/): the build failed;build.sh: test: failed tests:;  default: Suite.FirstFails;  default: Cases/Suite.SecondFails/OneCase|$default_ctest;$asan_ctest"
    "ctest fails with no list of failed tests, and one from an earlier run is not taken for it||build-asan:nolist||1|build.sh: test: failed stages:;  ASan+UBSan (build-asan/): ctest failed with status 8|$default_ctest;$asan_ctest;$release_ctest"
    "tests skip in two stages that pass: each is named with its stage and its reason|||build build-release|0|build.sh: test: skipped tests, and why:;  default: Cases/Ports.NeedANode/Com1: making a device node needs root;  default: man_pages_render: groff is not installed (groff-base);  Release: Cases/Ports.NeedANode/Com1: making a device node needs root;  Release: man_pages_render: groff is not installed (groff-base);build.sh: test: every stage passed: default (build/), ASan+UBSan (build-asan/), Release (build-release/)|$default_ctest;$asan_ctest;$release_ctest"
    "a stage skips and another fails: the skips come before the failures||build-asan|build|1|build.sh: test: skipped tests, and why:;  default: Cases/Ports.NeedANode/Com1: making a device node needs root;  default: man_pages_render: groff is not installed (groff-base);build.sh: test: failed stages:;  ASan+UBSan (build-asan/): 2 of its tests failed;build.sh: test: failed tests:;  ASan+UBSan: Suite.FirstFails;  ASan+UBSan: Cases/Suite.SecondFails/OneCase|$default_ctest;$asan_ctest;$release_ctest"
)

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r what build_fails tests_fail tests_skip expected_status expected_tail expected_ctest <<<"$entry"
    rm -f "$calls"
    touch "$calls"
    mkdir -p "$work/tree/build-asan/Testing/Temporary"
    echo "3:Stale.FromAnEarlierRun" >"$work/tree/build-asan/Testing/Temporary/LastTestsFailed.log"
    status=0
    (cd "$work/tree" && env -i PATH="$bin:/usr/bin:/bin" BUILD_FAILS="$build_fails" TESTS_FAIL="$tests_fail" \
        TESTS_SKIP="$tests_skip" JOBS=1 "$BASH" ./build.sh test) >"$work/out" 2>"$work/err" || status=$?

    problems=()
    ((status == expected_status)) || problems+=("exit status $status, expected $expected_status")
    expected_tail=${expected_tail//;/$'\n'}
    lines=$(grep -c '' <<<"$expected_tail")
    actual_tail=$(tail -n "$lines" "$work/err")
    [[ $actual_tail == "$expected_tail" ]] || problems+=("stderr ends:" "$actual_tail" "expected:" "$expected_tail")
    expected_ctest=${expected_ctest//;/$'\n'}
    actual_ctest=$(grep '^ctest ' "$calls" || true)
    [[ $actual_ctest == "$expected_ctest" ]] || problems+=("ctest calls were:" "${actual_ctest:-(none)}" "expected:" "$expected_ctest")
    for dir in build build-asan build-release; do
        grep -qxF -- "cmake --build $dir -j 1" "$calls" || problems+=("no build of $dir")
    done

    if ((${#problems[@]} == 0)); then
        echo "ok: $what"
    else
        failures=$((failures + 1))
        echo "FAILED: $what"
        printf '  %s\n' "${problems[@]}"
        echo "  its stderr:"
        sed 's/^/    /' "$work/err"
    fi
done

echo "$((${#cases[@]} - failures)) passed, $failures failed"
((failures == 0))
