#!/usr/bin/env bash
# `./build.sh run` on the tree as a fresh clone has it: it builds the five
# programs and nothing else (no test, benchmark or rig target is even
# configured, so GoogleTest and Google Benchmark are not looked for), sends
# examples/ through the sim and lists the card, in the source tree and
# named so from wherever build.sh was started. The packages must be there.
#
# Usage: run_on_fresh_copy_test.sh SOURCE-DIR
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talverin-fresh-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$source_dir/tests/build_script/fresh_copy.sh"
fresh_copy "$source_dir" "$work/tree"
# A glob that matches nothing is an empty list below.
shopt -s nullglob

status=0
(cd "$work/tree" && ./build.sh run) >"$work/out" 2>"$work/err" || status=$?

problems=()
((status == 0)) || problems+=("./build.sh run: exit status $status")
for program in talverin talverin-sim talverin-device cardimg talverin-ports; do
    [[ -f $work/tree/build/$program && -x $work/tree/build/$program ]] || problems+=("build/$program was not built")
done
for built in "$work"/tree/build/test_* "$work"/tree/build/bench_* "$work"/tree/build/talverin-on-pty; do
    [[ ! -e $built ]] || problems+=("built although not asked for: ${built#"$work"/tree/}")
done
if [[ -f $work/tree/build/build.ninja ]]; then
    unwanted=$(ninja -C "$work/tree/build" -t targets all | grep -E '^(test_|bench_|talverin-on-pty|benchmarks)' || true)
    [[ -z $unwanted ]] || problems+=("configured targets beyond the programs:" "$unwanted")
    searched=$(grep -E '^(GTest|benchmark)_DIR' "$work/tree/build/CMakeCache.txt" || true)
    [[ -z $searched ]] || problems+=("looked for test or benchmark libraries:" "$searched")
else
    problems+=("no build/build.ninja")
fi
[[ -s $work/tree/card.img ]] || problems+=("no card.img")
grep -qxF 'card image written to card.img:' "$work/out" || problems+=("no line saying where the card image is")
# cardimg's listing names the example files.
for name in README.TXT CARD.INI DOCS NOTES.TXT FILLER.DAT; do
    grep -qw -- "$name" "$work/out" || problems+=("the listing lacks $name")
done

# Started from another directory, it writes the card in the source tree
# all the same, and says so by a path that finds it from there.
rm -f "$work/tree/card.img"
mkdir "$work/elsewhere"
status=0
(cd "$work/elsewhere" && ../tree/build.sh run) >"$work/out2" 2>"$work/err2" || status=$?
((status == 0)) || problems+=("../tree/build.sh run from another directory: exit status $status")
[[ -s $work/tree/card.img ]] || problems+=("no card.img in the source tree after a run from another directory")
[[ ! -e $work/elsewhere/card.img ]] || problems+=("a run from another directory wrote card.img there")
grep -qxF "card image written to $work/tree/card.img:" "$work/out2" ||
    problems+=("from another directory, no line naming $work/tree/card.img:" "$(grep 'card image written' "$work/out2")")

if ((${#problems[@]} == 0)); then
    echo "ok: ./build.sh run on a fresh copy built the programs alone and listed the card"
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAILED: ./build.sh run on a fresh copy"
printf '  %s\n' "${problems[@]}"
echo "  its stdout:"
sed 's/^/    /' "$work/out"
echo "  its stderr:"
sed 's/^/    /' "$work/err"
echo "0 passed, 1 failed"
exit 1
