#!/usr/bin/env python3
"""The opening of a card writer on DOSBox's serial nullmodem line (test only).

Listens on 127.0.0.1 (the port it got is printed on stdout, one line), takes
one connection and plays the device's side of detection and the link
opening: CTS and DSR while the PC holds RTS, DSR dropped while the PC drops
RTS and keeps DTR; ESC for the PC's ENQ; then one ACK for the PC's ACK and
one for each byte after it. Every byte received after the link opened goes
to WIRE; anything else the PC sends before it is a protocol violation,
written to WIRE.violations, one line each.

The nullmodem line: data bytes as they are, 0xFF doubled; 0xFF followed by
another byte carries the sender's lines (bit 0 RTS, seen by the peer as
CTS; bit 1 DTR, seen as DSR). Each pair goes in one write, since DOSBox
reads a split pair as a break.

Usage: nullmodem_peer.py WIRE [SECONDS]
"""
import socket
import sys

ENQ, ACK, ESC = 0x05, 0x06, 0x1B
RTS, DTR = 0x01, 0x02


def main():
    wire_path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(seconds)
    print(listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return 3
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    conn.settimeout(seconds)

    def lines(bits):
        conn.sendall(bytes([0xFF, bits]))

    def data(byte):
        conn.sendall(bytes([byte, byte]) if byte == 0xFF else bytes([byte]))

    wire = bytearray()
    violations = []
    answered_enq = False
    opened = False
    lines(RTS | DTR)
    escape = False
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            for b in chunk:
                if escape:
                    escape = False
                    if b != 0xFF:
                        # The PC's lines: RTS dropped with DTR held is the
                        # second detection step, answered with CTS alone.
                        lines(RTS if (b & RTS) == 0 and (b & DTR) else RTS | DTR)
                        continue
                elif b == 0xFF:
                    escape = True
                    continue
                if opened:
                    wire.append(b)
                    data(ACK)
                elif b == ENQ:
                    answered_enq = True
                    data(ESC)
                elif b == ACK and answered_enq:
                    opened = True
                    data(ACK)
                else:
                    violations.append("byte 0x%02X before the link opened" % b)
    except socket.timeout:
        violations.append("no end of the connection within %g s" % seconds)
    with open(wire_path, "wb") as out:
        out.write(wire)
    with open(wire_path + ".violations", "w") as out:
        out.write("".join(v + "\n" for v in violations))
    return 0


if __name__ == "__main__":
    sys.exit(main())
