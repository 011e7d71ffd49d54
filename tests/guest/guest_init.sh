#!/bin/busybox sh
# The guest's /init. One case a boot, named on the kernel command line
# (rig.case=NAME). It prints facts, never verdicts, as "RIG KEY VALUE" lines
# on the console (ttyS0); the host judges them. Whatever happens it powers
# the guest off, so the host's wait ends.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp

rig() {
    echo "RIG $*"
}

# FILE KEY: each line of FILE as a RIG line.
rig_lines() {
    [ -f "$1" ] || return 0
    while IFS= read -r text || [ -n "$text" ]; do
        rig "$2" "$text"
    done <"$1"
}

finish() {
    rig end "uptime=$(cut -d' ' -f1 /proc/uptime)"
    sync
    poweroff -f
}

load() {
    insmod "/lib/modules/$1.ko" ${2:+"$2"} 2>/tmp/insmod.err
    status=$?
    rig insmod "$1 exit=$status $(cat /tmp/insmod.err)"
    return "$status"
}

# Every slot none but the one the case names: ttyS0 is this guest's
# console and must never be a slot.
no_slots() {
    export TALVERIN_COM1=none TALVERIN_COM2=none TALVERIN_COM3=none TALVERIN_COM4=none
    export TALVERIN_LPT1=none TALVERIN_LPT2=none TALVERIN_LPT3=none TALVERIN_LPT4=none
}

# The program's wall time, its exit code, console and stderr.
# run_program WATCH-OPTIONS -- WORDS...
run_program() {
    watch_options=
    while [ "$1" != -- ]; do
        watch_options="$watch_options $1"
        shift
    done
    shift
    rig words "$*"
    started=$(guest_probe now)
    talverin "$@" </dev/null >/tmp/console 2>/tmp/stderr &
    pid=$!
    # shellcheck disable=SC2086 # the options are words
    guest_probe watch --pid "$pid" $watch_options >/tmp/watch 2>&1 &
    watcher=$!
    wait "$pid"
    code=$?
    ended=$(guest_probe now)
    wait "$watcher"
    rig exit "$code"
    rig wall "$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')"
    rig_lines /tmp/watch watch
    rig_lines /tmp/console console
    rig_lines /tmp/stderr stderr
}

# serial_case TREE TRIGGER-BEFORE BREAK-AT [SWITCH]: BREAK-AT is a count of
# bytes sent, or Nms after the start.
serial_case() {
    tree=$1 trigger=$2 break_at=$3 switch=$4
    load cable_lines line=1 || return
    attribute=/sys/class/tty/ttyS1/rx_trig_bytes
    case $trigger in
        -) ;;
        held)
            # A read-only copy over the attribute: the program cannot
            # change the trigger and must say so.
            # (mount finds it in /proc/mounts by its path under /sys/devices.)
            attribute=$(readlink -f "$attribute")
            cat "$attribute" >/tmp/rx_trig_bytes
            { mount --bind /tmp/rx_trig_bytes "$attribute" && mount -o remount,ro,bind "$attribute"; } ||
                rig setup "cannot hold rx_trig_bytes"
            ;;
        *) echo "$trigger" >"$attribute" || rig setup "cannot set rx_trig_bytes to $trigger" ;;
    esac
    rig trig-before "$(cat "$attribute")"
    rig tty-before "$(guest_probe tty-state /dev/ttyS1)"
    rig serial-before "$(grep '^1:' /proc/tty/driver/serial)"
    tx_from=$(sed -n 's/^1:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial)
    no_slots
    export TALVERIN_COM2=/dev/ttyS1
    # The tty is looked at once the data flows, or at the first ENQ of a
    # line that never answers.
    options="--serial 1 --tx-from $tx_from --tty /dev/ttyS1 --deadline-ms $DEADLINE_MS"
    case $break_at in
        -) options="$options --probe-at-tx 200" ;;
        *ms) options="$options --probe-at-tx 1 --break-after-ms ${break_at%ms}" ;;
        *) options="$options --probe-at-tx 200 --break-at-tx $break_at" ;;
    esac
    # shellcheck disable=SC2086
    run_program $options -- "/cases/$tree" $switch
    [ "$trigger" != held ] || umount "$attribute" || rig setup "cannot let rx_trig_bytes go"
    rig trig-after "$(cat "$attribute")"
    rig tty-after "$(guest_probe tty-state /dev/ttyS1)"
    rig serial-after "$(grep '^1:' /proc/tty/driver/serial)"
}

# usb_case TREE complete|stall|pull [SWITCH]: QEMU's FT232 through
# usbserial and ftdi_sio. A complete card starts with the card writer
# switched off for a second. A stall asks the host to stop the card writer
# mid-card and then breaks; a pull asks it to take the adapter away
# mid-card, and later to plug a new one in, then breaks.
usb_case() {
    tree=$1 mode=$2 switch=$3
    for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
        load "$module" || return
    done
    port=/sys/bus/usb-serial/devices/ttyUSB0
    waited=0
    while { [ ! -e "$port/latency_timer" ] || [ ! -e /dev/ttyUSB0 ]; } && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    [ -e /dev/ttyUSB0 ] || { rig setup "no /dev/ttyUSB0 after 10 s: $(dmesg | grep -i usb | tail -n 3 | tr '\n' '|')"; return; }
    rig usb-port "$(readlink -f "$port") after=${waited}x0.1s clocksource=$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)"
    load ftdi_cable || return
    # QEMU's FT232 starts with a latency timer of 0; a real one with 16 ms.
    echo 16 >"$port/latency_timer" || rig setup "cannot set the latency timer to 16 ms"
    rig latency-before "$(cat "$port/latency_timer")"
    rig tty-before "$(guest_probe tty-state /dev/ttyUSB0)"
    no_slots
    export TALVERIN_COM2=/dev/ttyUSB0
    options="--usb ttyUSB0 --tty /dev/ttyUSB0 --probe-at-tx 200 --deadline-ms $DEADLINE_MS"
    case $mode in
        complete)
            # The card writer is off at first: the program waits for its lines.
            echo 0 >/sys/module/ftdi_cable/parameters/answering
            options="$options --wait-ms 1000"
            ;;
        stall) options="$options --stall-at-tx $USB_BREAK_AT --stall-ms 1000" ;;
        pull) options="$options --pull-at-tx $USB_BREAK_AT --rest-ms 2000 --replug 1" ;;
    esac
    # shellcheck disable=SC2086
    run_program $options -- "/cases/$tree" $switch
    if [ -e "$port" ]; then
        rig latency-after "$(cat "$port/latency_timer")"
        rig tty-after "$(guest_probe tty-state /dev/ttyUSB0)"
    else
        rig latency-after gone
        rig tty-after gone
    fi
    rig usb-ports-after "$(ls /sys/bus/usb-serial/devices 2>/dev/null | tr '\n' ' ')"
    # What the kernel said of it: an oops or a warning fails the case.
    rig kernel-trouble "$(dmesg | grep -c -E 'BUG:|Oops|WARNING:|Call Trace|hung_task')"
}

# parallel_silent_case: QEMU's printer port alone, which never answers:
# detection polls until SIGINT, 1.5 s after the control register moved.
parallel_silent_case() {
    for module in parport parport_pc ppdev; do
        load "$module" || return
    done
    active=/proc/sys/dev/parport/parport0/devices/active
    rig lpt-before "$(guest_probe lpt-registers 0x378)"
    rig active-before "$(cat "$active")"
    no_slots
    export TALVERIN_LPT1=/dev/parport0
    run_program --lpt 0x378 --parport 0 --break-after-ms 1500 --deadline-ms "$DEADLINE_MS" -- /cases/examples
    rig lpt-after "$(guest_probe lpt-registers 0x378)"
    rig active-after "$(cat "$active")"
}

# parallel_case TREE STALL-AFTER [SWITCH]: a whole card through ppdev to the
# card writer at the guest's end of the cable, which stops answering after
# STALL-AFTER bytes (- never): SIGINT then comes once STROBE has stood
# still for 1.5 s. The card and the wire leave by ttyS1, as a tar stream.
parallel_case() {
    tree=$1 stall=$2 switch=$3
    for module in parport parport_pc ppdev; do
        load "$module" || return
    done
    load parallel_cable port=0 || return
    counts=/sys/module/parallel_cable/parameters/counts
    active=/proc/sys/dev/parport/parport0/devices/active
    mkdir -p /tmp/cable
    far_options=
    [ "$stall" = - ] || far_options="--stall-after-bytes $stall"
    # shellcheck disable=SC2086 # the options are words
    parallel_far_end --cable /dev/parallel_cable --card /tmp/cable/card.img --wire /tmp/cable/wire $far_options \
        >/tmp/far_end 2>&1 &
    far_end=$!
    tries=0
    until grep -q '^far-end=1 ' "$counts" || [ "$tries" -ge 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    if ! grep -q '^far-end=1 ' "$counts"; then
        rig setup "the card writer never took the cable: $(cat /tmp/far_end)"
        return
    fi
    rig lpt-before "$(guest_probe lpt-registers 0x378)"
    rig active-before "$(cat "$active")"
    rig cable-before "$(cat "$counts")"
    no_slots
    export TALVERIN_LPT1=/dev/parport0
    options="--lpt 0x378 --parport 0 --cable $counts --deadline-ms $DEADLINE_MS"
    [ "$stall" = - ] || options="$options --break-after-stall-ms 1500"
    # shellcheck disable=SC2086
    run_program $options -- "/cases/$tree" $switch
    rig lpt-after "$(guest_probe lpt-registers 0x378)"
    rig active-after "$(cat "$active")"
    rig cable-after "$(cat "$counts")"
    kill -TERM "$far_end"
    wait "$far_end"
    rig far-end-exit "$?"
    rig_lines /tmp/far_end far-end
    { stty -F /dev/ttyS1 raw -echo && tar -cf /dev/ttyS1 -C /tmp/cable card.img wire; } ||
        rig setup "cannot send the card and the wire out on ttyS1"
}

# remote_case: ser2net serves ttyS1, the host's card writer at its far end
# with the cable's lines, over RFC 2217 on the guest's network, which the
# host reaches through QEMU's user network; the program runs on the host.
# The case lasts until the host's connection has gone and ser2net has let
# ttyS1 go.
SER2NET_PORT=2217
remote_case() {
    load cable_lines line=1 || return
    load e1000 || return
    { ip link set lo up && ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0; } 2>/tmp/ip.err ||
        { rig setup "cannot bring eth0 up: $(tr '\n' ' ' </tmp/ip.err)"; return; }
    rig trig-before "$(cat /sys/class/tty/ttyS1/rx_trig_bytes)"
    rig tty-before "$(guest_probe tty-state /dev/ttyS1)"
    rig serial-before "$(grep '^1:' /proc/tty/driver/serial)"
    tx_from=$(sed -n 's/^1:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial)
    # ser2net takes UUCP locks on the ports it opens.
    mkdir -p /var/lock /run/lock
    started=$(guest_probe now)
    /usr/sbin/ser2net -d -c /etc/ser2net/ser2net.yaml >/tmp/ser2net.log 2>&1 &
    server=$!
    tries=0
    until listening || [ "$tries" -ge 200 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if ! listening; then
        rig setup "ser2net is not listening on port $SER2NET_PORT: $(tail -n 3 /tmp/ser2net.log | tr '\n' '|')"
        kill "$server"
        return
    fi
    listened=$(awk -v a="$started" -v b="$(guest_probe now)" 'BEGIN { printf "%.3f", b - a }')
    # QEMU's network learns the guest's address from its first packet, sent
    # once the link is up: without it the host's first connection waits.
    tries=0
    until [ "$(cat /sys/class/net/eth0/carrier 2>/dev/null)" = 1 ] || [ "$tries" -ge 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    if ping -c 1 -W 1 10.0.2.2 >/dev/null 2>&1; then rig ping answered; else rig ping "no answer"; fi
    rig ser2net-up "port=$SER2NET_PORT listening-after=$listened after=$(awk -v a="$started" -v b="$(guest_probe now)" 'BEGIN { printf "%.3f", b - a }')"
    serving &
    waiter=$!
    # A look every 20 ms: one every 2 ms, as the other cases have, takes
    # ser2net's share of the guest's one CPU and slows each byte by 2 ms.
    guest_probe watch --pid "$waiter" --serial 1 --tx-from "$tx_from" --tty /dev/ttyS1 --probe-at-tx 200 \
        --deadline-ms "$DEADLINE_MS" --interval-ms 20 >/tmp/watch 2>&1 &
    watcher=$!
    wait "$waiter"
    wait "$watcher"
    rig_lines /tmp/watch watch
    rig tty-after "$(guest_probe tty-state /dev/ttyS1)"
    rig serial-after "$(grep '^1:' /proc/tty/driver/serial)"
    if kill -TERM "$server" 2>/dev/null; then rig ser2net-alive yes; else rig ser2net-alive no; fi
    wait "$server"
    rig ser2net-exit "$?"
    rig_lines /tmp/ser2net.log ser2net
}

# ser2net's accepter, listening.
listening() {
    awk -v port=":$(printf '%04X' "$SER2NET_PORT")" '$2 ~ port "$" && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A connection to ser2net's port in any state but listening.
connected() {
    awk -v port=":$(printf '%04X' "$SER2NET_PORT")" '$2 ~ port "$" && $4 != "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

holds_line() {
    for fd in /proc/"$server"/fd/*; do
        [ "$(readlink "$fd")" != /dev/ttyS1 ] || return 0
    done
    return 1
}

# While ser2net serves the host's program: from its opening ttyS1 to the
# connection's end and ttyS1 let go.
serving() {
    until holds_line; do sleep 0.05; done
    rig client-opened "at=$(awk -v a="$started" -v b="$(guest_probe now)" 'BEGIN { printf "%.3f", b - a }')"
    while holds_line || connected; do sleep 0.2; done
    rig client-closed "at=$(awk -v a="$started" -v b="$(guest_probe now)" 'BEGIN { printf "%.3f", b - a }')"
}

rig init "uptime=$(cut -d' ' -f1 /proc/uptime) kernel=$(uname -r)"
CASE=
DEADLINE_MS=180000
BREAK_AT=30000
USB_BREAK_AT=2000
STALL_AT=2000
read -r cmdline </proc/cmdline
# shellcheck disable=SC2086 # the kernel's command line, word by word
for word in $cmdline; do
    case $word in
        rig.case=*) CASE=${word#rig.case=} ;;
        rig.deadline_ms=*) DEADLINE_MS=${word#rig.deadline_ms=} ;;
        rig.break_at=*) BREAK_AT=${word#rig.break_at=} ;;
        rig.usb_break_at=*) USB_BREAK_AT=${word#rig.usb_break_at=} ;;
        rig.stall_at=*) STALL_AT=${word#rig.stall_at=} ;;
    esac
done
export TZ=UTC
rig case "$CASE"

case $CASE in
    alive) ;;
    serial-examples-forced) serial_case examples - - /C2 ;;
    serial-examples-detected) serial_case examples - - ;;
    serial-big-forced) serial_case big - - /C2 ;;
    serial-big-detected) serial_case big - - ;;
    serial-trigger-14) serial_case examples 14 - /C2 ;;
    serial-trigger-held) serial_case examples held - /C2 ;;
    serial-break) serial_case big - "$BREAK_AT" /C2 ;;
    serial-no-answer) serial_case examples - 3000ms /C2 ;;
    usb-forced) usb_case examples complete /C2 ;;
    usb-detected) usb_case examples complete ;;
    usb-break) usb_case examples stall /C2 ;;
    usb-unplugged) usb_case examples pull /C2 ;;
    parallel-forced) parallel_case big - /P1 ;;
    parallel-detected) parallel_case examples - ;;
    parallel-break) parallel_case examples "$STALL_AT" /P1 ;;
    parallel-no-answer) parallel_silent_case ;;
    rfc2217-forced | rfc2217-detected | rfc2217-all-bytes) remote_case ;;
    *) rig setup "no such case: $CASE" ;;
esac
finish
