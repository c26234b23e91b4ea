#!/usr/bin/env python3
"""How a run on a terminal ends: colours the script's text left on are reset
before the process goes, whether it ends by itself, by quit or by a signal,
so the shell's prompt after it keeps the terminal's own colours.

usage: ending.py path/to/kem
"""
import os
import pty
import select
import signal
import sys
import tempfile
import time

RESET = b"\x1b[0m"

# (name, Kem code after the header, signal sent once "go" is shown or None,
#  expected exit: a status, or minus the signal that ended the process,
#  expected end of the output)
CASES = [
    ("the script ends with red on", 'prin "^[[31mred"', None, 0, b"red" + RESET),
    ("quit/return with green on", 'prin "^[[32mgreen" quit/return 3', None, 3, b"green" + RESET),
    ("an uncaught error after the colour", 'prin "^[[33mx" 1 / 0', None, 254, b"*** Stack: \n" + RESET),
    ("Ctrl-C in a loop printing colours", 'prin "^[[34mgo" forever [wait 0.01]', signal.SIGINT, -signal.SIGINT,
     b"go" + RESET),
    ("a terminating signal", 'prin "^[[35mgo" forever [wait 0.01]', signal.SIGTERM, -signal.SIGTERM,
     b"go" + RESET),
    ("colours put back by the text itself", 'prin "^[[31mred^[[0m done"', None, 0, b"red" + RESET + b" done"),
]


def read_all(fd, until=None, timeout=300):
    """Reads from the pty until `until` is seen, or until it closes. (A
    start under GC stress takes a minute and more on a busy machine.)"""
    out = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if until is not None and until in out:
            return out
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return out
        if not chunk:
            return out
        out += chunk
    return out


def run(kem, script, code, sig):
    with open(script, "w", encoding="utf-8") as f:
        f.write("Kem []\n" + code + "\n")
    pid, fd = pty.fork()
    if pid == 0:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.environ["HOME"] = os.path.dirname(script)
        os.execv(kem, [kem, script])
    out = b""
    if sig is not None:
        out = read_all(fd, until=b"go")
        os.kill(pid, sig)
    out += read_all(fd)
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    return code, out.replace(b"\r\n", b"\n")


def main():
    kem = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        script = os.path.join(directory, "case.kem")
        for name, code, sig, want_status, want_end in CASES:
            status, out = run(kem, script, code, sig)
            if status != want_status or not out.endswith(want_end):
                failures += 1
                print(f"FAIL {name}: status {status} (want {want_status}), output {out[-80:]!r} "
                      f"(want it to end with {want_end!r})")
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
