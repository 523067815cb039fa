# on_terminal.py CTRL-C OUTPUT COMMAND...
# Runs COMMAND on a terminal of its own, as a user's shell would, keeps all
# it shows in OUTPUT, and exits with its status. With CTRL-C "yes", the
# terminal's Ctrl-C is typed as soon as a progress bar has been drawn.
import os
import pty
import select
import sys
import time

ctrl_c, output, command = sys.argv[1] == "yes", sys.argv[2], sys.argv[3:]
pid, terminal = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
shown, typed = b"", False
deadline = time.monotonic() + 600
while time.monotonic() < deadline:
    ready, _, _ = select.select([terminal], [], [], 0.05)
    data = b""
    if ready:
        try:
            data = os.read(terminal, 65536)
        except OSError:  # the command and everything it started closed the terminal
            pass
        if not data:
            break
        shown += data
    if ctrl_c and not typed and b"\r[" in shown:
        os.write(terminal, b"\x03")
        typed = True
_, status = os.waitpid(pid, 0)
open(output, "wb").write(shown)
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8)
