#!/usr/bin/env bash
# TALVERIN.EXE in DOSBox (a real DOS, a 16550A at register level), each case
# against talverin-sim on the same tree and the same command line: the
# console bytes and the exit code must be the same. Around every run a
# test-only program (STATE.COM) records the Ctrl-Break checking state, the
# INT 1Bh and INT 23h vectors, the BIOS port table and COM1's registers,
# which the run must leave as it found them; a test-only resident program
# (BREAKIN.COM) plays the Ctrl-Break key a few timer ticks after the
# program's handler went in, since DOSBox's BIOS never raises INT 1Bh.
# Where COM1 is a nullmodem line, talverin-device is the card writer at its
# far end, and what it received is held against talverin-sim's card writer.
# One DOSBox a case, several at once; a PASS or FAIL line a case, then a
# summary; any FAIL makes the exit status 1.
#
# Usage: tests/dos/run_dos_cases.sh [CASE...]     (default: every case)
#
# It needs dosbox, nasm, python3 and mtools (./build.sh test-dos installs
# them), build-dos/TALVERIN.EXE and the host programs in build/.
#
# Environment:
#   TALVERIN_DOS_EXE       the EXE (default: build-dos/TALVERIN.EXE)
#   TALVERIN_HOST_BUILD    where talverin-sim and talverin-device are
#                          (default: build)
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
DEVICE=$HOST_BUILD/talverin-device
# A DOSBox run that is still going after this long has hung; a whole card
# moves at about 3 bytes a millisecond in DOSBox, the longest in 25 s.
DOSBOX_SECONDS=30
CARD_SECONDS=150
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
#         peer: COM1 is a nullmodem line to talverin-device (talverin-sim's
#               card writer on COM1): the link opens and the scan refuses
#               the tree before any unit
#         peer-break: the same line, and the Ctrl-Break comes while the
#               units go: exit 1, the console ends with the break's
#               message, every line before it is one talverin-sim prints
#               too, the device received a start of talverin-sim's wire,
#               and the UART is put back as it was (divisor, line format,
#               IER, MCR)
#         card: a whole card over the same line, with no Ctrl-Break: the
#               card and the wire talverin-device took equal talverin-sim's
#               card writer's, the console and the exit code too
#   tree  a fixture made below, mounted as C: (talverin-sim --drive C=);
#         where TREE.img is made beside it, DOSBox mounts that FAT image
#         instead, for the DOS attributes a mounted host directory lacks
#   input what standard input holds (a file's text, printf-style), or -
#         for an empty file
# The whole cards come first: the longest cases start at once, beside the
# short ones.
CASES=(
    "card-over-64k|card|over64k|-|/C1 C:\\SRC"
    "card-examples-detected|card|examples|-|C:\\SRC"
    "card-examples-forced|card|examples|-|/C1 C:\\SRC"
    "card-switches|card|examples|-|/T:1 /Y:2M /A:1 /D:8K /S:B C:\\SRC"
    "card-nested-and-empty|card|nested|-|C:\\SRC"
    "card-hidden-and-read-only|card|attrs|-|C:\\SRC"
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
for program in "$SIM" "$DEVICE"; do
    [[ -x $program ]] || { say "no $program: ./build.sh build builds it"; exit 2; }
done
for tool in dosbox nasm python3 mformat mcopy; do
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
for tool in state breakin ebdaslot linger; do
    nasm -f bin -o "$WORK/tools/${tool^^}.COM" "tests/dos/$tool.asm"
done
cp "$EXE" "$WORK/tools/TALVERIN.EXE"

# The trees, 8.3 names in upper case as DOS has them.
TREE_TIME='2001-02-03 04:05:06'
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
    # Every byte value, and a run of 0xFF that the nullmodem line doubles,
    # in a file just over 64 KiB: two reads of 32 KiB, then one of 64
    # bytes. At about 3 bytes a millisecond it takes 20 s.
    mkdir -p "$WORK/trees/over64k/SRC"
    python3 -c 'import sys; sys.stdout.buffer.write((bytes(range(256)) * 254)[:65000] + b"\xff" * 600)' \
        >"$WORK/trees/over64k/SRC/ALLBYTES.BIN"
    printf 'after\r\n' >"$WORK/trees/over64k/SRC/Z.TXT"
    mkdir -p "$WORK/trees/examples"
    cp -R examples "$WORK/trees/examples/SRC"
    # Nesting four deep, an empty file, empty directories at the top and
    # deeper, and one that holds only an empty directory.
    local nested=$WORK/trees/nested/SRC
    mkdir -p "$nested/A/B/C/D" "$nested/A/B/EMPTY" "$nested/EMPTY" "$nested/ONLYDIR/HOLLOW"
    printf 'top\r\n' >"$nested/TOP.TXT"
    : >"$nested/ZERO.DAT"
    printf 'a\r\n' >"$nested/A/A.TXT"
    printf 'deep\r\n' >"$nested/A/B/C/D/DEEP.TXT"
    printf 'c\r\n' >"$nested/A/B/C/C.TXT"
    # Hidden and read-only as talverin-sim's DOS view has them: a dot-name
    # is hidden (a hidden directory is not taken), no write bit is
    # read-only. The FAT image below holds the same for DOSBox.
    local attrs=$WORK/trees/attrs/SRC
    mkdir -p "$attrs/.HIDDIR" "$attrs/SUB"
    printf 'in a hidden directory\r\n' >"$attrs/.HIDDIR/IN.TXT"
    printf 'hidden, read-only\r\n' >"$attrs/.ROHID"
    printf 'hidden\r\n' >"$attrs/.SECRET"
    printf 'plain\r\n' >"$attrs/PLAIN.TXT"
    printf 'read-only\r\n' >"$attrs/RO.TXT"
    printf 'sub\r\n' >"$attrs/SUB/S.TXT"
    chmod a-w "$attrs/.ROHID" "$attrs/RO.TXT"
    # Files take the time of their tree, so both programs list the same.
    find "$WORK/trees" -exec touch -h -d "$TREE_TIME" {} +
    make_attrs_image "$attrs" "$WORK/trees/attrs.img"
}

# DOSBox shows a mounted host directory's files as archive only, never
# hidden or read-only: those come from a FAT image (imgmount). Its entries
# are the DOS view's aliases in the DOS view's order (host names sorted
# bytewise), with the same times; a directory's time is the image's clock.
make_attrs_image() {
    local host=$1 image=$2
    local -x MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(date -d "$TREE_TIME" +%s)
    mformat -C -f 1440 -i "$image" ::
    mmd -i "$image" ::SRC ::SRC/HIDDIR~1
    mcopy -m -i "$image" "$host/.HIDDIR/IN.TXT" ::SRC/HIDDIR~1/IN.TXT
    mcopy -m -i "$image" "$host/.ROHID" ::SRC/ROHID~1
    mcopy -m -i "$image" "$host/.SECRET" ::SRC/SECRET~1
    mcopy -m -i "$image" "$host/PLAIN.TXT" "$host/RO.TXT" ::SRC
    mmd -i "$image" ::SRC/SUB
    mcopy -m -i "$image" "$host/SUB/S.TXT" ::SRC/SUB
    mattrib -i "$image" +h ::SRC/HIDDIR~1
    mattrib -i "$image" +h +r ::SRC/ROHID~1
    mattrib -i "$image" +h ::SRC/SECRET~1
    mattrib -i "$image" +r ::SRC/RO.TXT
}
make_trees

# DOSBox's configuration for one case: C: the tree (or its FAT image), D:
# the tools, E: the outputs; the run between two STATE.COM records, and
# with the Ctrl-Break key of BREAKIN.COM unless the case is a whole card.
write_dosbox_conf() {
    local dir=$1 tree=$2 line=$3 serial=$4 before=$5 kind=$6
    local mount_c="mount c \"$tree\"" breakin="D:\\BREAKIN.COM $BREAK_TICKS" after=
    [[ ! -f $tree.img ]] || mount_c="imgmount c \"$tree.img\" -t floppy"
    [[ $kind != card ]] || breakin=
    # The card's last byte is still in DOSBox's nullmodem line when the
    # program ends: it leaves as emulated time passes.
    [[ $kind != card ]] || after='D:\LINGER.COM'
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
$mount_c
mount d "$WORK/tools"
mount e "$dir/out"
c:
$before
D:\\STATE.COM > E:\\BEFORE.TXT
$breakin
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
$after
D:\\STATE.COM > E:\\AFTER.TXT
exit
CONF
}

run_dosbox() {
    local dir=$1 seconds=$2
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$dir timeout "$seconds" \
        dosbox -conf "$dir/dosbox.conf" -noconsole >"$dir/dosbox.log" 2>&1 </dev/null
}

# start_device DIR SECONDS: talverin-device listening for DOSBox's
# nullmodem line; sets device_pid and serial, the serial1= line it prints.
start_device() {
    local dir=$1 seconds=$2 tries
    timeout "$seconds" "$DEVICE" --listen nullmodem:127.0.0.1:0 --card "$dir/device_card.bin" \
        --wire "$dir/wire.bin" --report "$dir/device.json" 2>"$dir/device.err" &
    device_pid=$!
    for ((tries = 0; tries < 100; tries++)); do
        serial=$(sed -n 's/^talverin-device: for DOSBox: serial1=//p' "$dir/device.err")
        [[ -z $serial ]] || return 0
        sleep 0.05
    done
    return 1
}

# report_value DIR KEY: a top-level value of the device's JSON report.
report_value() {
    python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])).get(sys.argv[2])))' \
        "$1/device.json" "$2" 2>/dev/null || echo none
}

# first_difference FILE SIM-FILE: where they part, in words.
first_difference() {
    cmp "$1" "$2" 2>&1 | sed -e 's/.* differ: byte \([0-9]*\).*/first at byte \1/' -e 's/.*EOF on .*\/\([^/]*\) after byte \([0-9]*\).*/\1 ends after byte \2/'
}

# sim_final_mcr DIR: COM1's MCR as talverin-sim's run left it.
sim_final_mcr() {
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["ports"]["com1"]["mcr"])' \
        "$1/sim.json" 2>/dev/null || echo none
}

# run_case ENTRY: prints one PASS or FAIL line.
run_case() {
    local name kind tree input line
    IFS='|' read -r name kind tree input line <<<"$1"
    local dir=$WORK/$name
    mkdir -p "$dir/out"
    if [[ $input == - ]]; then : >"$dir/out/INPUT.TXT"; else printf "$input" >"$dir/out/INPUT.TXT"; fi
    local tree_dir=$WORK/trees/$tree failures=() sim_device=none serial=dummy before="" device_pid=
    local seconds=$DOSBOX_SECONDS
    [[ $kind != card ]] || seconds=$CARD_SECONDS
    [[ $name == lpt4-slot-holds-ebda ]] && before='D:\EBDASLOT.COM'
    # The tail as DOS hands it over: a blank, the line; the shell's own
    # blank before a redirection is not part of it when the line is empty.
    local dos_line=${line:+$line }

    if [[ $kind != line ]]; then
        sim_device=com1
        if ! start_device "$dir" $((seconds + 10)); then
            printf 'FAIL %s: talverin-device did not listen: %s\n' "$name" "$(tr '\n' ';' <"$dir/device.err")"
            return 0
        fi
    fi

    write_dosbox_conf "$dir" "$tree_dir" "$dos_line" "$serial" "$before" "$kind"
    local started=$SECONDS status=0
    run_dosbox "$dir" "$seconds" || status=$?
    local took=$((SECONDS - started))
    ((status == 0)) || failures+=("DOSBox ended with status $status (124: still running after $seconds s)")

    local sim_args=(--lpt none --com 1 --device "$sim_device" --drive "C=$tree_dir")
    # The whole run, for a console that stops where the break came.
    [[ $kind == peer-break || $kind == card ]] || sim_args+=(--break-after-reads "$SIM_BREAK_READS")
    [[ $kind == line ]] || sim_args+=(--card "$dir/sim_card.bin" --wire "$dir/sim_wire.bin" --report "$dir/sim.json")
    local sim_code=0
    "$SIM" "${sim_args[@]}" -- ${line:+"$line"} <"$dir/out/INPUT.TXT" >"$dir/sim_console.bin" 2>"$dir/sim_stderr.txt" ||
        sim_code=$?

    if [[ -n $device_pid ]]; then
        # DOSBox's end hangs the line up: only a whole card leaves the device
        # content (0); anything less is a card incomplete (4).
        local device_code=0 wire_bytes
        wait "$device_pid" || device_code=$?
        wire_bytes=$(stat -c %s "$dir/wire.bin" 2>/dev/null || echo 0)
        [[ $(report_value "$dir" link_open) == true ]] || failures+=("the link never opened")
        [[ $(report_value "$dir" violation_count) == 0 ]] ||
            failures+=("the device saw: $(report_value "$dir" violations)")
        case $kind in
            peer)
                ((wire_bytes == 0)) || failures+=("the device received $wire_bytes bytes after the link opened")
                ;;
            peer-break)
                ((wire_bytes > 0)) || failures+=("the device received nothing before the Ctrl-Break")
                cmp -s -n "$wire_bytes" "$dir/wire.bin" "$dir/sim_wire.bin" ||
                    failures+=("the $wire_bytes bytes the device received are not the start of talverin-sim's wire")
                ;;
            card)
                cmp -s "$dir/wire.bin" "$dir/sim_wire.bin" ||
                    failures+=("wire differs: $wire_bytes bytes, talverin-sim's $(stat -c %s "$dir/sim_wire.bin"), $(first_difference "$dir/wire.bin" "$dir/sim_wire.bin")")
                cmp -s "$dir/device_card.bin" "$dir/sim_card.bin" ||
                    failures+=("card differs: $(first_difference "$dir/device_card.bin" "$dir/sim_card.bin")")
                ;;
        esac
        local want_device=4
        [[ $kind != card ]] || want_device=0
        ((device_code == want_device)) ||
            failures+=("talverin-device ended with $device_code, not $want_device: $(tail -n 1 "$dir/device.err")")
    fi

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
    # A forced serial link puts back the MCR it opened with, DTR and OUT2
    # (0x09), as talverin-sim's does: only then may COM1's MCR differ.
    local expected=$dir/out/BEFORE.TXT
    if [[ $kind == card && $(sim_final_mcr "$dir") == 9 ]]; then
        expected=$dir/expected_after.txt
        sed 's/^com1_mcr=.*/com1_mcr=09\r/' "$dir/out/BEFORE.TXT" >"$expected"
    fi
    if [[ ! -s $dir/out/BEFORE.TXT ]] || ! cmp -s "$expected" "$dir/out/AFTER.TXT"; then
        failures+=("state not put back: $(diff <(cat "$expected" 2>/dev/null) <(cat "$dir/out/AFTER.TXT" 2>/dev/null) | grep '^[<>]' | tr '\r\n' '  ')")
    fi
    if ((${#failures[@]} == 0)); then
        local what="$(stat -c %s "$dir/out/CONSOLE.TXT") console bytes"
        [[ $kind != card ]] || what+=", card and wire equal ($(stat -c %s "$dir/wire.bin") bytes on the wire)"
        printf 'PASS %s: exit %s, %s, state put back (%d s)\n' "$name" "$dos_code" "$what" "$took"
    else
        printf 'FAIL %s: %s\n' "$name" "$(IFS=';'; echo "${failures[*]}")"
    fi
}

export -f run_case write_dosbox_conf run_dosbox start_device report_value sim_final_mcr first_difference
export WORK SIM DEVICE DOSBOX_SECONDS CARD_SECONDS BREAK_TICKS SIM_BREAK_READS
started=$SECONDS
results=$(printf '%s\n' "${selected[@]}" | xargs -d '\n' -P "$JOBS" -I{} bash -c 'run_case "$1"' _ {})
printf '%s\n' "$results" | sort -k2
passed=$(grep -c '^PASS' <<<"$results" || true)
failed=$(grep -c '^FAIL' <<<"$results" || true)
skipped=$(grep -c '^SKIP' <<<"$results" || true)
say "$passed passed, $failed failed, $skipped skipped in $((SECONDS - started)) s"
((failed == 0))
