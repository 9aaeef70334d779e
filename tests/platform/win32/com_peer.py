#!/usr/bin/env python3
"""The far end of a COM port for the Windows tests running under wine.

Holds the master side of a Linux pseudo-terminal whose slave wine opens as a
COM port, and takes orders from the test over TCP (127.0.0.1). Each connection gets a
fresh pty and the line READY once it is in place; then one text line per
order, each answered by one line that starts with OK or ERR:

  SEND <hex> [<gap ms>]   write the bytes (with a pause between them)
  RECV <n> <quiet ms>     read up to n bytes, until none comes for quiet ms;
                          answers OK <hex>
  HANGUP                  the device vanishes: both ends of the pty close
  REPLUG                  a fresh pty takes the device's place
  TERMIOS                 answers OK <ispeed> <ospeed> <iflag> <oflag>
                          <cflag> <lflag> <VSTART char>: the line settings
  SETTERMIOS <iflag> <cflag> <lflag> <speed> <VSTART char>
                          sets line settings before the test opens the port

The device is reached through the symlink given with --link, which always
points at the current pty's slave; wine's port mapping names that link.
The TCP port is written to --port-file once the peer listens.
"""

import argparse
import os
import select
import socket
import sys
import termios
import time
import tty


class Device:
    def __init__(self, link):
        self.link = link
        self.master = -1
        self.slave = -1
        self.replug()

    def replug(self):
        self.hangup()
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(os.ttyname(self.slave), tmp)
        os.replace(tmp, self.link)

    def hangup(self):
        # The peer keeps the slave open too, so that bytes sent before the
        # test opens the port wait in the line; both go when it vanishes.
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def send(self, data, gap_ms):
        if not gap_ms:
            while data:
                data = data[os.write(self.master, data):]
            return
        for i, b in enumerate(data):
            if i:
                time.sleep(gap_ms / 1000.0)
            os.write(self.master, bytes([b]))

    def recv(self, want, quiet_ms):
        out = b""
        while len(out) < want:
            ready, _, _ = select.select([self.master], [], [], quiet_ms / 1000.0)
            if not ready:
                break
            try:
                chunk = os.read(self.master, want - len(out))
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        return out


def serve(device, conn):
    buf = b""
    while True:
        while b"\n" not in buf:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buf += chunk
        line, buf = buf.split(b"\n", 1)
        words = line.decode().split()
        try:
            reply = handle(device, words)
        except Exception as e:  # the test sees the failure in its answer
            reply = "ERR " + repr(e)
        conn.sendall((reply + "\n").encode())


def handle(device, words):
    cmd = words[0] if words else ""
    if cmd == "SEND":
        device.send(bytes.fromhex(words[1]), int(words[2]) if len(words) > 2 else 0)
        return "OK"
    if cmd == "RECV":
        return "OK " + device.recv(int(words[1]), int(words[2])).hex()
    if cmd == "HANGUP":
        device.hangup()
        return "OK"
    if cmd == "REPLUG":
        device.replug()
        return "OK"
    if cmd == "TERMIOS":
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(device.master)
        vstart = cc[termios.VSTART]
        vstart = vstart[0] if isinstance(vstart, bytes) else vstart
        return "OK %d %d %d %d %d %d %d" % (ispeed, ospeed, iflag, oflag, cflag, lflag, vstart)
    if cmd == "SETTERMIOS":
        iflag, cflag, lflag, speed, vstart = (int(w) for w in words[1:6])
        attrs = termios.tcgetattr(device.master)
        attrs[0], attrs[2], attrs[3], attrs[4], attrs[5] = iflag, cflag, lflag, speed, speed
        attrs[6][termios.VSTART] = bytes([vstart])
        termios.tcsetattr(device.master, termios.TCSANOW, attrs)
        return "OK"
    return "ERR unknown command " + cmd


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    device = Device(args.link)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = server.accept()
        with conn:
            # Every test starts with a fresh device, and only once it is there.
            device.replug()
            conn.sendall(b"READY\n")
            serve(device, conn)


if __name__ == "__main__":
    sys.exit(main())
