#!/usr/bin/env python3
"""hostcrypt.exe at a real console: Wine, started on a pseudo-terminal, gives the program a
console drawn on it, so a key can be typed and what the console shows can be read back.

Usage: console_test.py WINE_RUN WINE_PREFIX HOSTCRYPT_EXE CASE
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

KEY = "Correct horse 42"
TEXT = "Dear diary, nothing happened.\n"
# Long enough for Wine to start on a loaded machine; a test that passes never waits this long.
PATIENCE = 120


def visible(shown):
    """The text a console drew, without its terminal codes: Wine moves the cursor over a blank
    instead of printing it, and hides the cursor around every write."""
    text = shown.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[K", "", text)
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


class Console:
    def __init__(self, argv, folder, environment):
        env = {k: v for k, v in os.environ.items() if k != "HOSTCRYPT_KEY"}
        env.update(environment)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execvpe(argv[0], argv, env)
        self.shown = b""
        self.status = None

    def wait_for(self, text):
        """Reads what the console shows until `text` appears; False if the program ends first."""
        deadline = time.monotonic() + PATIENCE
        while text not in visible(self.shown):
            if not self._read(deadline):
                return False
        return True

    def type(self, text):
        # Wine's console takes the terminal out of its line mode only once the program reads;
        # what is typed before that the terminal itself would echo, which no Windows console
        # does. So the keys wait for the read.
        deadline = time.monotonic() + PATIENCE
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            select.select([], [], [], 0.05)
            if time.monotonic() > deadline:
                raise AssertionError("the console never read; it showed: %r" % self.shown)
        os.write(self.fd, text.encode())

    def finish(self):
        deadline = time.monotonic() + PATIENCE
        while self._read(deadline):
            pass
        _, status = os.waitpid(self.pid, 0)
        self.status = os.waitstatus_to_exitcode(status)
        os.close(self.fd)
        return self.status

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(self.pid, 9)
            raise AssertionError("the program hung; the console showed: %r" % self.shown)
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # the program ended and the terminal closed
            return False
        self.shown += chunk
        return bool(chunk)


def listing_once_settled(folder, expected):
    """The folder's names, once they are `expected` or the patience runs out. A file the program
    deleted while it still held it open goes when the last handle closes; under Wine that is the
    server's doing, which may come a moment after the program's own process has ended."""
    deadline = time.monotonic() + PATIENCE
    while True:
        names = sorted(os.listdir(folder))
        if names == expected or time.monotonic() > deadline:
            return names
        time.sleep(0.05)


def check(condition, message, console):
    if not condition:
        raise AssertionError("%s; status %s; the console showed: %r"
                             % (message, console.status, visible(console.shown)))


# ctest counts this status as a skip (SKIP_RETURN_CODE).
SKIPPED = 77


def main():
    wine_run, prefix, exe, case = sys.argv[1:5]
    if subprocess.run([wine_run, "--emulated"]).returncode == 0:
        print("SKIPPED: Wine runs under qemu here, and a console program started through it "
              "cannot start hostcrypt.exe: the kernel runs no 32-bit program itself")
        sys.exit(SKIPPED)
    folder = tempfile.mkdtemp(prefix="hostcrypt-console-")
    try:
        def run(args, environment=None):
            return Console([wine_run, "--prefix", prefix, exe] + args, folder, environment or {})

        # The encrypted text, made the way a script would.
        with open(os.path.join(folder, "plain"), "w") as f:
            f.write(TEXT)
        prepare = run(["encrypt", "plain", "-o", "encrypted"], {"HOSTCRYPT_KEY": KEY})
        assert prepare.finish() == 0, prepare.shown

        if case == "key_is_not_echoed":
            console = run(["decrypt", "encrypted"])
            check(console.wait_for("hostcrypt: key: "), "no prompt", console)
            console.type(KEY + "\r")
            check(console.finish() == 0, "decrypt failed", console)
            check(KEY not in visible(console.shown), "the key was echoed", console)
            check("Dear diary, nothing happened." in visible(console.shown),
                  "the decrypted text is not shown", console)
        elif case == "encrypt_asks_twice":
            console = run(["encrypt", "plain", "-o", "again"])
            check(console.wait_for("hostcrypt: key: "), "no prompt", console)
            console.type(KEY + "\r")
            check(console.wait_for("key again: "), "no second prompt", console)
            console.type(KEY + "\r")
            check(console.finish() == 0, "encrypt failed", console)
            with open(os.path.join(folder, "again"), "rb") as a, \
                    open(os.path.join(folder, "encrypted"), "rb") as b:
                check(a.read() == b.read(), "a typed key gave other bytes", console)
            mistyped = run(["encrypt", "plain", "-o", "mistyped"])
            check(mistyped.wait_for("hostcrypt: key: "), "no prompt", mistyped)
            mistyped.type(KEY + "\r")
            check(mistyped.wait_for("key again: "), "no second prompt", mistyped)
            mistyped.type("Correct horse 43\r")
            check(mistyped.finish() == 2, "a mistyped key was accepted", mistyped)
            check("the two keys differ" in visible(mistyped.shown), "no word of the mismatch", mistyped)
            check(not os.path.exists(os.path.join(folder, "mistyped")),
                  "an output was written", mistyped)
        elif case == "binary_is_not_written_to_the_console":
            console = run(["encrypt", "plain"], {"HOSTCRYPT_KEY": KEY})
            check(console.finish() == 2, "binary output went to the console", console)
            check("standard output is a terminal" in visible(console.shown), "no reason given", console)
            shown = run(["decrypt", "encrypted"], {"HOSTCRYPT_KEY": KEY})
            check(shown.finish() == 0, "plain text was refused", shown)
            check("Dear diary, nothing happened." in visible(shown.shown), "the text is not shown", shown)
        elif case == "ctrl_c_at_the_prompt_ends_the_tool":
            console = run(["decrypt", "encrypted", "-o", "out"])
            check(console.wait_for("hostcrypt: key: "), "no prompt", console)
            console.type("\x03")
            # STATUS_CONTROL_C_EXIT, as the system's own handler would end it; Wine hands the
            # low byte on.
            check(console.finish() == 0xC000013A & 0xFF, "not ended by Ctrl-C", console)
            left = listing_once_settled(folder, ["encrypted", "plain"])
            check(left == ["encrypted", "plain"], "files were left: %s" % left, console)
        elif case == "ctrl_c_while_writing_leaves_the_target":
            # The output is opened before the input is read: while the tool waits for typed
            # input, its temporary file exists beside the target.
            with open(os.path.join(folder, "out"), "w") as f:
                f.write("previous content")
            console = run(["encrypt", "-o", "out"], {"HOSTCRYPT_KEY": KEY})
            check(console.wait_for("end it with Ctrl-Z"), "no word of typed input", console)
            temporary = [n for n in os.listdir(folder) if n.startswith(".hostcrypt-")]
            check(len(temporary) == 1, "no temporary file while writing: %s"
                  % os.listdir(folder), console)
            console.type("some typed text")
            console.type("\x03")
            check(console.finish() == 0xC000013A & 0xFF, "not ended by Ctrl-C", console)
            left = listing_once_settled(folder, ["encrypted", "out", "plain"])
            check(left == ["encrypted", "out", "plain"], "files were left: %s" % left, console)
            with open(os.path.join(folder, "out")) as f:
                check(f.read() == "previous content", "the target was changed", console)
        else:
            raise SystemExit("unknown case " + case)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(case + ": ok")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)
