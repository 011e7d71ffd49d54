#!/usr/bin/env bash
# The README's Needs table names, for every step of build.sh, exactly the
# packages the step installs: build.sh's own lists, as each step hands them
# to need_packages (directly, or through build_programs for the programs'
# own), against the table's row for the step, where "those of `STEP`" (and
# a bare "those", the run step's) stands for that step's row.
#
# Usage: needs_table_test.sh BUILD-SH README
set -uo pipefail

build_sh=$1
readme=$2
problems=()

# The lists: every NAME_PACKAGES=(...) and NAME_PACKAGES+=(...) of build.sh,
# as bash reads them.
eval "$(sed -n '/^[A-Z_]*_PACKAGES+\{0,1\}=(/,/)$/p' "$build_sh")"

# STEP -> the list names it is handed, blank-separated.
declare -A lists
while read -r step list; do
    lists[$step]+=" $list"
done < <(
    sed -nE 's/.*need_packages ([a-z-]+) "\$\{([A-Z_]+)\[@\]\}".*/\1 \2/p' "$build_sh"
    # build_programs STEP hands RUN_PACKAGES to need_packages "$1".
    sed -nE 's/.*build_programs ([a-z-]+)([ ;].*|$)/\1 RUN_PACKAGES/p' "$build_sh"
)
((${#lists[@]} > 0)) || problems+=("no need_packages call found in $build_sh")

# STEP -> its row's package cell, from the table under "## Needs".
declare -A rows
while IFS='|' read -r _ steps packages _; do
    for step in $(grep -oE '`[a-z-]+`' <<<"$steps" | tr -d '`'); do
        rows[$step]=$packages
    done
done < <(sed -n '/^## Needs/,/^## /p' "$readme" | grep -E '^\| `')

# row_packages STEP: the packages its row names, those of the steps it
# refers to included, one a line.
row_packages() {
    local cell=${rows[$1]:-} word words=()
    [[ $cell != ' those,'* ]] || row_packages run
    mapfile -t words < <(grep -oE '`[^`]+`' <<<"$cell" | tr -d '`')
    for word in "${words[@]}"; do
        if [[ -n ${rows[$word]:-} && $word != "$1" ]]; then
            row_packages "$word"
        elif [[ $word =~ ^[a-z0-9][a-z0-9+.-]*$ ]]; then
            echo "$word"
        fi
    done
}

for step in "${!lists[@]}"; do
    wanted=()
    for list in ${lists[$step]}; do
        declare -n packages_of=$list
        wanted+=("${packages_of[@]}")
        unset -n packages_of
    done
    installs=$(printf '%s\n' "${wanted[@]}" | LC_ALL=C sort -u)
    if [[ -z ${rows[$step]:-} ]]; then
        problems+=("the Needs table has no row for the $step step")
        continue
    fi
    named=$(row_packages "$step" | LC_ALL=C sort -u)
    if [[ $installs != "$named" ]]; then
        problems+=("$step: build.sh installs what the table does not name (<), or the table names what it does not install (>):"
            "$(diff <(echo "$installs") <(echo "$named") | grep '^[<>]')")
    fi
done

if ((${#problems[@]} == 0)); then
    echo "ok: the Needs table names each step's packages: ${!lists[*]}"
    echo "1 passed, 0 failed"
    exit 0
fi
echo "FAILED: the Needs table and build.sh's packages disagree"
printf '  %s\n' "${problems[@]}"
echo "0 passed, 1 failed"
exit 1
