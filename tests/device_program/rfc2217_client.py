"""pyserial's RFC 2217 client as the PC in front of talverin-device.

Usage: rfc2217_client.py PORT WIRE

Opens rfc2217://127.0.0.1:PORT at 38400 8N1, calls the card writer with
DTR and RTS and sees it answer on CTS and DSR, drops RTS and sees DSR
follow, puts RTS back, opens the link (ENQ, ESC, ACK, ACK) and sends the
bytes of WIRE one at a time, each waiting for its ACK. Exits 0 when all
went so; otherwise says on stderr what did not and exits 1.
"""

import sys
import time

import serial

ENQ, ACK, ESC = b"\x05", b"\x06", b"\x1b"
# Generous: this checks what arrives, not how soon.
LONGEST = 10.0


def fail(why):
    sys.stderr.write("rfc2217_client: " + why + "\n")
    sys.exit(1)


def wait_for(what, check):
    deadline = time.monotonic() + LONGEST
    while not check():
        if time.monotonic() > deadline:
            fail("no " + what + " within " + str(LONGEST) + " s")
        time.sleep(0.01)


def expect(port, wanted, what):
    got = port.read(1)
    if got != wanted:
        fail(what + ": wanted " + wanted.hex() + ", got " + (got.hex() or "nothing"))


def main():
    number, wire_path = sys.argv[1], sys.argv[2]
    with open(wire_path, "rb") as wire_file:
        wire = wire_file.read()
    port = serial.serial_for_url(
        "rfc2217://127.0.0.1:" + number, baudrate=38400, bytesize=8, parity="N", stopbits=1, timeout=LONGEST,
        do_not_open=True)
    port.dtr = True
    port.rts = True
    port.open()
    wait_for("CTS and DSR after the call", lambda: port.cts and port.dsr and port.cd)
    port.rts = False
    wait_for("DSR dropped after RTS", lambda: port.cts and not port.dsr)
    port.rts = True
    port.write(ENQ)
    expect(port, ESC, "the answer to ENQ")
    port.write(ACK)
    expect(port, ACK, "the answer to the ACK that opens the link")
    for index in range(len(wire)):
        port.write(wire[index:index + 1])
        expect(port, ACK, "the answer to byte " + str(index))
    port.close()


main()
