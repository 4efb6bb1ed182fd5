#!/usr/bin/env python3
"""Kavri's local AI daemon: `python desktop_daemon.py [HOST [PORT]]`.

Started by the desktop host, by the launcher or by hand. It listens on a
loopback address only (default 127.0.0.1, port 8765) and keeps its data in
its own folder (`KAVRI_DAEMON_DATA_DIR`, else `KavriDaemon` under the user's
local data folder). The work is done by the package `kavri_agent` beside this
file."""

import os
import sys


def ensure_standard_streams():
    """Started by a windowed program (the desktop host opened from Explorer or
    a desktop shortcut), the daemon may have no standard streams at all;
    Python then sets them to None and the first write to one ends the
    daemon. A missing stream becomes the null device, which also keeps the
    lowest descriptors taken, so no file opened later lands where a stray
    write to standard output or error would go."""
    for name, mode in (("stdin", "r"), ("stdout", "w"), ("stderr", "w")):
        if getattr(sys, name) is None:
            setattr(sys, name, open(os.devnull, mode, encoding="utf-8"))


USAGE = "usage: desktop_daemon.py [HOST [PORT]]  (HOST must be a loopback address, e.g. 127.0.0.1)"


def parse_args(argv):
    """Returns (host, port) or raises ValueError with the message to print."""
    from kavri_agent.server import is_loopback_host

    host = argv[0] if len(argv) > 0 else "127.0.0.1"
    raw_port = argv[1] if len(argv) > 1 else "8765"
    if len(argv) > 2:
        raise ValueError("too many arguments")
    if not is_loopback_host(host):
        raise ValueError("refusing to listen on non-loopback host %r: the daemon serves this machine only "
                         "(use 127.0.0.1)" % host)
    if not raw_port.isdigit() or not 0 <= int(raw_port) <= 65535:
        raise ValueError("invalid port %r (expected 0-65535)" % raw_port)
    return host, int(raw_port)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    try:
        host, port = parse_args(argv)
    except ValueError as err:
        print("[desktop_daemon] Error: %s\n%s" % (err, USAGE), file=sys.stderr)
        return 2
    from kavri_agent.server import serve

    return serve(host, port)


if __name__ == "__main__":
    ensure_standard_streams()
    sys.exit(main(sys.argv[1:]))
