#!/usr/bin/env bash
# Every include in src/ stays in its room or goes down to a room the
# including room links: the CMake target graph (cmake --graphviz) is the one
# statement of which room stands on which. Inside the core, whose six
# folders are one library (with what it is built with on Linux,
# platform/linux/core/), the subsystems stand in their own order, control on
# top and run at the bottom.
#
#   bash tests/layout/rooms_test.sh [SOURCE-DIR]
#
# configures a scratch build to read the graph (well under a second) and
# prints each include that goes up or sideways, exit 1 if there is one.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Folder under src/ -> the target that is its room. The longest folder that
# holds a file is its room.
rooms=$(cat <<'EOF'
text talverin_text
platform talverin_platform
platform/linux talverin_linux
platform/hosted talverin_hosted
platform/virtual talverin_virtual
platform/linux/core talverin_program
platform/dos talverin_dos
control talverin_program
cmdline talverin_program
image talverin_program
transfer talverin_program
link talverin_program
run talverin_program
device talverin_device
card_files talverin_card_files
device_line talverin_device_line
card_writer_front talverin_card_writer_front
ports talverin_ports
talverin talverin_hosted_main
talverin_sim talverin-sim
talverin_device talverin-device
cardimg cardimg
talverin_ports talverin-ports
EOF
)
# The core's subsystems, top first: each may include those after it.
core_order="control cmdline image transfer link run"
# Arrows that go up inside the core, each for a reason of its own:
# program.h composes the one program state from every subsystem's record,
# and the exits put the link's port back, as every way out must.
core_exceptions=$(cat <<'EOF'
run/program.h *
run/exits.cpp link
EOF
)

cmake -S "$source_dir" -B "$scratch/build" -G Ninja -DTALVERIN_TESTS=OFF -DTALVERIN_BENCHMARKS=OFF \
    --graphviz="$scratch/targets.dot" >"$scratch/configure.log" 2>&1 || {
    cat "$scratch/configure.log" >&2
    echo "rooms: cannot configure $source_dir" >&2
    exit 1
}

# "A -> B" for each link, from the comments cmake writes beside the edges.
sed -nE 's|.*// ([^ ]+) -> ([^ ]+)$|\1 \2|p' "$scratch/targets.dot" | sort -u >"$scratch/links"

# Each file with its includes of the project's own headers: "FILE LINE HEADER".
# A header named without a folder is the including file's neighbour, or
# else one of the headers the core is built with on Linux.
cd "$source_dir/src"
find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort >"$scratch/files"
while read -r file; do
    { grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true; } |
        sed -E "s|^([0-9]+):.*\"([^\"]+)\".*|$file \1 \2|"
done <"$scratch/files" >"$scratch/includes"

awk -v rooms="$rooms" -v core_order="$core_order" -v core_exceptions="$core_exceptions" \
    -v links="$scratch/links" -v files="$scratch/files" '
function room_of(path,    dir, best) {
    best = ""
    for (dir in target) {
        if (index(path, dir "/") == 1 && length(dir) > length(best)) best = dir
    }
    return best
}
# Whether target a reaches target b through the links.
function reaches(a, b,    seen, queue, head, tail, at, next_target, i) {
    if (a == b) return 1
    head = 0; tail = 0
    queue[tail++] = a; seen[a] = 1
    while (head < tail) {
        at = queue[head++]
        for (i = 1; i <= out_count[at]; i++) {
            next_target = out[at, i]
            if (next_target == b) return 1
            if (!(next_target in seen)) { seen[next_target] = 1; queue[tail++] = next_target }
        }
    }
    return 0
}
BEGIN {
    n = split(rooms, lines, "\n")
    for (i = 1; i <= n; i++) { split(lines[i], f, " "); target[f[1]] = f[2] }
    n = split(core_order, order, " ")
    for (i = 1; i <= n; i++) core_rank[order[i]] = i
    n = split(core_exceptions, lines, "\n")
    for (i = 1; i <= n; i++) { split(lines[i], f, " "); allowed_up[f[1]] = f[2] }
    while ((getline line < links) > 0) {
        split(line, f, " ")
        out[f[1], ++out_count[f[1]]] = f[2]
    }
    while ((getline line < files) > 0) {
        known[line] = 1
        if (room_of(line) == "") { print "src/" line ": in no room"; bad = 1 }
    }
}
{
    file = $1; line = $2; header = $3
    if (index(header, "/") == 0) {
        neighbour = file; sub(/[^\/]*$/, "", neighbour)
        if ((neighbour header) in known) header = neighbour header
        else if (("platform/linux/core/" header) in known) header = "platform/linux/core/" header
    }
    if (!(header in known)) next  # a system or a library header
    from = room_of(file); to = room_of(header)
    if (from == to) next
    if (target[from] == target[to]) {
        if (!(from in core_rank) || !(to in core_rank) || core_rank[from] < core_rank[to]) next
        if (file in allowed_up && (allowed_up[file] == "*" || allowed_up[file] == to)) { excepted[file " -> " to] = 1; next }
        printf "src/%s:%s: %s/ includes %s, above it in the core\n", file, line, from, header
        bad = 1
        next
    }
    if (reaches(target[from], target[to])) next
    printf "src/%s:%s: %s/ includes %s, but %s does not link %s\n", file, line, from, header, target[from], target[to]
    bad = 1
}
END {
    for (arrow in excepted) print "rooms: allowed up inside the core: " arrow
    if (bad) { print "rooms: an include leaves its room for one that room does not stand on"; exit 1 }
    print "rooms: every include stays in its room or goes down"
}' "$scratch/includes"
