#!/usr/bin/env bash
# TALVERIN.EXE in DOSBox (a real DOS, a 16550A at register level), each case
# against talverin-sim on the same tree and the same command line: the
# console bytes and the exit code must be the same. Around every run a
# test-only program (STATE.COM) records the Ctrl-Break checking state, the
# INT 1Bh and INT 23h vectors, the BIOS port table and COM1's registers,
# which the run must leave as it found them; a test-only resident program
# (BREAKIN.COM) plays the Ctrl-Break key a few timer ticks after the
# program's handler went in, since DOSBox's BIOS never raises INT 1Bh. One
# DOSBox a case, several at once; a PASS or FAIL line a case, then a
# summary; any FAIL makes the exit status 1.
#
# Usage: tests/dos/run_dos_cases.sh [CASE...]     (default: every case)
#
# It needs dosbox, nasm and python3 (./build.sh test-dos installs them),
# build-dos/TALVERIN.EXE and the host programs in build/.
#
# Environment:
#   TALVERIN_DOS_EXE       the EXE (default: build-dos/TALVERIN.EXE)
#   TALVERIN_HOST_BUILD    where talverin-sim is (default: build)
#   TALVERIN_DOS_WORK      scratch directory (default: build-dos/cases)
#   JOBS                   DOSBoxes at once (default: 4)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$SOURCE_DIR"
EXE=${TALVERIN_DOS_EXE:-$SOURCE_DIR/build-dos/TALVERIN.EXE}
HOST_BUILD=${TALVERIN_HOST_BUILD:-$SOURCE_DIR/build}
WORK=${TALVERIN_DOS_WORK:-$SOURCE_DIR/build-dos/cases}
[[ $EXE == /* ]] || EXE=$SOURCE_DIR/$EXE
[[ $HOST_BUILD == /* ]] || HOST_BUILD=$SOURCE_DIR/$HOST_BUILD
[[ $WORK == /* ]] || WORK=$SOURCE_DIR/$WORK
JOBS=${JOBS:-4}
SIM=$HOST_BUILD/talverin-sim
# A DOSBox run that is still going after this long has hung.
DOSBOX_SECONDS=30
# BREAKIN.COM's ticks (55 ms each) from the program's handler going in to
# its Ctrl-Break; talverin-sim's break comes after this many port reads,
# in its detection passes, so both are pressed while detection runs.
BREAK_TICKS=3
SIM_BREAK_READS=200000

# name|kind|tree|input|command line
#   kind  line: COM1 is DOSBox's dummy port, a UART with no lines (COM1 with
#               no device in talverin-sim); the program ends by itself or by
#               the Ctrl-Break, whichever comes first. DOSBox has no printer
#               port: the BIOS table lists COM1 alone.
#         peer: COM1 is a nullmodem line to a card writer's opening
#               (nullmodem_peer.py; talverin-sim's card writer on COM1): the
#               link opens and the scan refuses the tree before any unit
#         peer-break: the same line, and the Ctrl-Break comes while the
#               units go (the device takes about a byte a millisecond):
#               exit 1, the console ends with the break's message, every
#               line before it is one talverin-sim prints too, and the UART
#               is put back as it was (divisor, line format, IER, MCR)
#         card: a whole card over COM1 to talverin-device (its nullmodem
#               line): the card and the wire equal talverin-sim's
#   tree  a fixture made below, mounted as C: (talverin-sim --drive C=)
#   input what standard input holds (a file's text, printf-style), or -
#         for an empty file
CASES=(
    "no-switches|line|src|-|C:\\SRC"
    "prompt-typed-path|line|src|C:\\\\SRC\\r\\n|"
    "prompt-empty-line|line|src|\\r\\n|"
    "prompt-input-ended|line|src|-|"
    "prompt-after-switches|line|src|C:\\\\SRC\\r\\n|/T:1 /Y:512K"
    "path-missing|line|src|-|C:\\NOPE"
    "path-is-a-file|line|src|-|C:\\SRC\\A.TXT"
    "path-spaces-dropped|line|src|-|C:\\MY DIR /T:1"
    "path-last-run-wins|line|src|-|OLD /T:1 C:\\SRC"
    "path-ends-at-slash|line|src|-|C:\\SRC/T:1"
    "path-too-long|line|src|-|C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH"
    "switch-unknown|line|src|-|/X C:\\SRC"
    "switch-slash-at-end|line|src|-|C:\\SRC /"
    "switch-blank-after-slash|line|src|-|/ T:1 C:\\SRC"
    "switch-lower-case|line|src|-|/t:1 /y:2m C:\\SRC"
    "t-highest-digit|line|src|-|/T:? C:\\SRC"
    "t-past-digits|line|src|-|/T:@ C:\\SRC"
    "t-no-colon|line|src|-|/T1 C:\\SRC"
    "a-one-character|line|src|-|/A:12"
    "y-blank-after-digits|line|src|-|/T:1 /Y:512 /A:8 C:\\SRC"
    "y-slash-after-digits|line|src|-|/T:1 /Y:512/A:8 C:\\SRC"
    "y-before-t|line|src|-|/Y:512/T:1 C:\\SRC"
    "y-letter-for-digits|line|src|-|/Y:Z C:\\SRC"
    "y-wraps-to-16-bits|line|src|-|/T:1 /Y:64M C:\\SRC"
    "d-without-a|line|src|-|/D:2K C:\\SRC"
    "d-megabytes|line|src|-|/A:1 /D:2M C:\\SRC"
    "d-and-q|line|src|-|/A:1 /D:2K /Q:512 C:\\SRC"
    "q-without-a|line|src|-|/Q:64 C:\\SRC"
    "g-number|line|src|-|/G:5 C:\\SRC"
    "g-not-a-number|line|src|-|/G:X C:\\SRC"
    "s-a-or-b|line|src|-|/S:b C:\\SRC"
    "s-other|line|src|-|/S:C C:\\SRC"
    "c-colon|line|src|-|/C:2 C:\\SRC"
    "c-out-of-range|line|src|-|/C5 C:\\SRC"
    "c-absent-port|line|src|-|/c2 C:\\SRC"
    "c-forced-waits|line|src|-|/C1 C:\\SRC"
    "p-no-parallel-port|line|src|-|/P1 C:\\SRC"
    "p-out-of-range|line|src|-|/P0 C:\\SRC"
    "lpt4-slot-holds-ebda|line|src|-|/P4 C:\\SRC"
    "too-many-entries|peer|wide|-|C:\\SRC"
    "tree-too-large|peer|src|-|/T:1 /Y:1K C:\\SRC"
    "break-mid-transfer|peer-break|big|-|C:\\SRC"
)

CASE_NAMES=()
for entry in "${CASES[@]}"; do CASE_NAMES+=("${entry%%|*}"); done

say() { printf 'dos cases: %s\n' "$*" >&2; }

[[ -f $EXE ]] || { say "no $EXE: ./build.sh dos builds it"; exit 2; }
[[ -x $SIM ]] || { say "no $SIM: ./build.sh build builds it"; exit 2; }
for tool in dosbox nasm python3; do
    command -v "$tool" >/dev/null || { say "$tool is missing (./build.sh test-dos installs it)"; exit 2; }
done

selected=()
if (($# == 0)); then
    selected=("${CASES[@]}")
else
    for name in "$@"; do
        found=
        for entry in "${CASES[@]}"; do
            [[ ${entry%%|*} == "$name" ]] && found=$entry
        done
        [[ -n $found ]] || { say "no such case: $name (cases: ${CASE_NAMES[*]})"; exit 2; }
        selected+=("$found")
    done
fi

rm -rf "$WORK"
mkdir -p "$WORK/tools" "$WORK/trees"
for tool in state breakin ebdaslot; do
    nasm -f bin -o "$WORK/tools/${tool^^}.COM" "tests/dos/$tool.asm"
done
cp "$EXE" "$WORK/tools/TALVERIN.EXE"

# The trees, 8.3 names in upper case as DOS has them.
make_trees() {
    local src=$WORK/trees/src wide=$WORK/trees/wide
    mkdir -p "$src/SRC/SUB" "$src/MYDIR" "$src/OLD"
    printf 'aaaa' >"$src/SRC/A.TXT"
    head -c 2000 /dev/zero | tr '\0' 'b' >"$src/SRC/B"
    printf 'cc' >"$src/SRC/SUB/C.DAT"
    printf 'm' >"$src/MYDIR/M.TXT"
    # A file of 70,000 bytes: its unit outlasts the Ctrl-Break's ticks.
    mkdir -p "$WORK/trees/big/SRC"
    head -c 70000 /dev/zero | tr '\0' 'x' >"$WORK/trees/big/SRC/BIG.DAT"
    # More entries than the table area holds (1,024 of 32 bytes).
    mkdir -p "$wide/SRC"
    local i
    for ((i = 0; i < 1100; i++)); do : >"$wide/SRC/F$i"; done
    # Files take the time of their tree, so both programs list the same.
    find "$WORK/trees" -exec touch -h -d '2001-02-03 04:05:06' {} +
}
make_trees

# DOSBox's configuration for one case: C: the tree, D: the tools, E: the
# outputs; the run between two STATE.COM records.
write_dosbox_conf() {
    local dir=$1 tree=$2 line=$3 serial=$4 before=$5
    cat >"$dir/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
# The Disney Sound Source sits at LPT1's ports, and its status reads as a
# device answering there: LPT1 is in the BIOS table, nothing behind it.
disney=false
[serial]
serial1=$serial
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=false
umb=false
[autoexec]
mount c "$tree"
mount d "$WORK/tools"
mount e "$dir/out"
c:
$before
D:\\STATE.COM > E:\\BEFORE.TXT
D:\\BREAKIN.COM $BREAK_TICKS
D:\\TALVERIN.EXE $line< E:\\INPUT.TXT > E:\\CONSOLE.TXT
IF ERRORLEVEL 255 GOTO E255
IF ERRORLEVEL 2 GOTO EOTHER
IF ERRORLEVEL 1 GOTO E1
ECHO 0 > E:\\CODE.TXT
GOTO DONE
:E255
ECHO 255 > E:\\CODE.TXT
GOTO DONE
:EOTHER
ECHO other > E:\\CODE.TXT
GOTO DONE
:E1
ECHO 1 > E:\\CODE.TXT
:DONE
D:\\STATE.COM > E:\\AFTER.TXT
exit
CONF
}

run_dosbox() {
    local dir=$1
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$dir timeout "$DOSBOX_SECONDS" \
        dosbox -conf "$dir/dosbox.conf" -noconsole >"$dir/dosbox.log" 2>&1 </dev/null
}

# run_case ENTRY: prints one PASS or FAIL line.
run_case() {
    local name kind tree input line
    IFS='|' read -r name kind tree input line <<<"$1"
    local dir=$WORK/$name
    mkdir -p "$dir/out"
    if [[ $input == - ]]; then : >"$dir/out/INPUT.TXT"; else printf "$input" >"$dir/out/INPUT.TXT"; fi
    local tree_dir=$WORK/trees/$tree failures=() sim_device=none serial=dummy before="" peer_pid=
    [[ $name == lpt4-slot-holds-ebda ]] && before='D:\EBDASLOT.COM'
    # The tail as DOS hands it over: a blank, the line; the shell's own
    # blank before a redirection is not part of it when the line is empty.
    local dos_line=${line:+$line }

    case $kind in
        line) ;;
        peer | peer-break)
            sim_device=com1
            python3 tests/dos/nullmodem_peer.py "$dir/wire.bin" "$DOSBOX_SECONDS" >"$dir/peer.port" &
            peer_pid=$!
            local tries
            for ((tries = 0; tries < 50; tries++)); do
                [[ -s $dir/peer.port ]] && break
                sleep 0.1
            done
            serial="nullmodem server:127.0.0.1 port:$(<"$dir/peer.port") txdelay:0"
            ;;
        card)
            printf 'SKIP %s: talverin-device has no nullmodem line on this branch\n' "$name"
            return 0
            ;;
    esac

    write_dosbox_conf "$dir" "$tree_dir" "$dos_line" "$serial" "$before"
    local started=$SECONDS status=0
    run_dosbox "$dir" || status=$?
    local took=$((SECONDS - started))
    ((status == 0)) || failures+=("DOSBox ended with status $status (124: still running after $DOSBOX_SECONDS s)")
    if [[ -n $peer_pid ]]; then
        wait "$peer_pid" || failures+=("the nullmodem peer failed")
        if [[ $kind == peer ]]; then
            [[ ! -s $dir/wire.bin ]] ||
                failures+=("the device received $(stat -c %s "$dir/wire.bin") bytes after the link opened")
        elif [[ ! -s $dir/wire.bin ]]; then
            failures+=("the device received nothing before the Ctrl-Break")
        fi
        [[ ! -s $dir/wire.bin.violations ]] || failures+=("the peer saw: $(tr '\n' ';' <"$dir/wire.bin.violations")")
    fi

    local sim_args=(--lpt none --com 1 --device "$sim_device" --drive "C=$tree_dir")
    # The whole run, for a console that stops where the break came.
    [[ $kind == peer-break ]] || sim_args+=(--break-after-reads "$SIM_BREAK_READS")
    local sim_code=0
    "$SIM" "${sim_args[@]}" -- ${line:+"$line"} <"$dir/out/INPUT.TXT" >"$dir/sim_console.bin" 2>"$dir/sim_stderr.txt" ||
        sim_code=$?
    local dos_code
    dos_code=$(tr -d ' \r\n' <"$dir/out/CODE.TXT" 2>/dev/null || echo none)
    if [[ $kind == peer-break ]]; then
        # Where the break lands in the units is the clock's: the console up
        # to it is a start of the whole run's, which talverin-sim prints.
        sim_code=1
        local console=$dir/out/CONSOLE.TXT shown
        shown=$(($(stat -c %s "$console" 2>/dev/null || echo 0) - 6))
        [[ $(tail -c 6 "$console" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 0a0d5e430a0d ]] ||
            failures+=("the console does not end with the break's message")
        ((shown > 0)) && cmp -s -n "$shown" "$console" "$dir/sim_console.bin" ||
            failures+=("the console before the break is not talverin-sim's")
        grep -q TRANSMITTING "$console" 2>/dev/null || failures+=("no unit had begun at the break")
    fi
    [[ $dos_code == "$sim_code" ]] || failures+=("exit code $dos_code, talverin-sim's $sim_code")
    if [[ $kind != peer-break ]] && ! cmp -s "$dir/out/CONSOLE.TXT" "$dir/sim_console.bin"; then
        failures+=("console differs: $(od -An -c "$dir/out/CONSOLE.TXT" 2>/dev/null | tr -s ' \n' ' ' | tail -c 160) | talverin-sim's: $(od -An -c "$dir/sim_console.bin" | tr -s ' \n' ' ' | tail -c 160)")
    fi
    if [[ ! -s $dir/out/BEFORE.TXT ]] || ! cmp -s "$dir/out/BEFORE.TXT" "$dir/out/AFTER.TXT"; then
        failures+=("state not put back: $(diff <(cat "$dir/out/BEFORE.TXT" 2>/dev/null) <(cat "$dir/out/AFTER.TXT" 2>/dev/null) | grep '^[<>]' | tr '\r\n' '  ')")
    fi
    if ((${#failures[@]} == 0)); then
        printf 'PASS %s: exit %s, %s console bytes, state put back (%d s)\n' "$name" "$dos_code" \
            "$(stat -c %s "$dir/out/CONSOLE.TXT")" "$took"
    else
        printf 'FAIL %s: %s\n' "$name" "$(IFS=';'; echo "${failures[*]}")"
    fi
}

export -f run_case write_dosbox_conf run_dosbox
export WORK SIM DOSBOX_SECONDS BREAK_TICKS SIM_BREAK_READS
started=$SECONDS
results=$(printf '%s\n' "${selected[@]}" | xargs -d '\n' -P "$JOBS" -I{} bash -c 'run_case "$1"' _ {})
printf '%s\n' "$results" | sort -k2
passed=$(grep -c '^PASS' <<<"$results" || true)
failed=$(grep -c '^FAIL' <<<"$results" || true)
skipped=$(grep -c '^SKIP' <<<"$results" || true)
say "$passed passed, $failed failed, $skipped skipped in $((SECONDS - started)) s"
((failed == 0))
