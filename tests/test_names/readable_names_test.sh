#!/usr/bin/env bash
# The tests' names as ctest lists them stay readable: none longer than 100
# characters, none with a memory dump or an address in it (what gtest prints
# for a parameter type without a printer), no case of a parameterised test
# named by its index alone. Each test program's own list is checked for
# dumps and addresses too, since gtest names a failed case's parameter so.
#
# Usage: readable_names_test.sh BUILD-DIR CTEST TEST-PROGRAM...
set -euo pipefail

build_dir=$1
ctest=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-test-names.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ctest -N rewrites the log of the directory it lists, which the ctest that
# runs this test is writing: it lists a copy of the test files instead.
# They name the files of the discovered tests by their full paths.
(cd "$build_dir" && find . -name CTestTestfile.cmake) >"$work/files"
while IFS= read -r file; do
    mkdir -p "$work/tree/${file%/*}"
    cp "$build_dir/$file" "$work/tree/$file"
done <"$work/files"
"$ctest" --test-dir "$work/tree" -N >"$work/list"
sed -n 's/^ *Test *#[0-9]*: //p' "$work/list" >"$work/names"

problems=()
[[ -s $work/names ]] || problems+=("ctest listed no test in $build_dir")
dump='-byte object <|0x[0-9a-fA-F]{6,}'
while IFS= read -r name; do
    ((${#name} <= 100)) || problems+=("${#name} characters: $name")
    [[ ! $name =~ $dump ]] || problems+=("a dump or an address: $name")
    [[ ! $name =~ /[0-9]+$ ]] || problems+=("a case named by its index: $name")
done <"$work/names"

for program in "$@"; do
    if ! "$program" --gtest_list_tests >"$work/cases" 2>&1; then
        problems+=("$program --gtest_list_tests failed")
        continue
    fi
    while IFS= read -r line; do
        problems+=("${program##*/}: a dump or an address in GetParam(): $line")
    done < <(grep -E "GetParam\(\) = .*($dump)" "$work/cases" || true)
done

if ((${#problems[@]} == 0)); then
    echo "ok: every test name is readable"
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAILED: unreadable test names"
printf '  %s\n' "${problems[@]}"
echo "0 passed, 1 failed"
exit 1
