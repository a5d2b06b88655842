#!/usr/bin/env python3
"""Serial ports where nothing answers, for the end-to-end runs: raw
pseudo-terminals linked at the paths given, recording what reaches them.

    pty_silent.py OUT_FILE LINK_PATH...

Prints "ready" once every link is in place; on SIGTERM writes one line per
link to OUT_FILE, "LINK_PATH<TAB>bytes received, Python-escaped", and exits.
The slave sides stay open here so that Wine closing a port does not hang it up."""
import os
import pty
import select
import signal
import sys
import tty


def main():
    out_file, links = sys.argv[1], sys.argv[2:]
    masters = {}
    keep = []
    for link in links:
        master, slave = pty.openpty()
        tty.setraw(slave)
        tty.setraw(master)
        keep.append(slave)
        try:
            os.unlink(link)
        except FileNotFoundError:
            pass
        os.symlink(os.ttyname(slave), link)
        masters[master] = link
    received = {link: b"" for link in links}

    def finish(*_):
        with open(out_file, "w", encoding="ascii") as f:
            for link in links:
                f.write("%s\t%r\n" % (link, received[link]))
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select(list(masters), [], [], 1.0)
        for fd in readable:
            received[masters[fd]] += os.read(fd, 512)


if __name__ == "__main__":
    main()
