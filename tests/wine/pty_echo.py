#!/usr/bin/env python3
"""A serial peer for the Win32 host's tests: a raw pseudo-terminal linked as
a COM port in a Wine prefix that sends back every byte it receives.

    pty_echo.py LINK_PATH

Prints the terminal's path once it is ready; runs until SIGTERM. The slave
side stays open here so that Wine closing the port does not hang it up. It
takes at most 512 bytes a millisecond, so a fast writer fills the terminal's
buffer and meets the back-pressure a modem's line rate gives."""
import os
import pty
import select
import signal
import sys
import time
import tty


def main():
    link = sys.argv[1]
    master, slave = pty.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    try:
        os.unlink(link)
    except FileNotFoundError:
        pass
    os.symlink(os.ttyname(slave), link)
    print(os.ttyname(slave), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    pending = b""
    while True:
        want_write = [master] if pending else []
        readable, writable, _ = select.select([master], want_write, [], 1.0)
        if readable and len(pending) < 65536:
            pending += os.read(master, 512)
        if writable and pending:
            n = os.write(master, pending)
            pending = pending[n:]
        time.sleep(0.001)


if __name__ == "__main__":
    main()
