#!/usr/bin/env python3
"""The program at a real terminal: tmux runs it, send-keys types, capture-pane reads the screen.

Usage: console_test.py [--platform posix|windows] [unittest options] -- COMMAND...
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import program_under_test

COMMAND = []
WINDOWS = False
TIMEOUT = 60.0  # for any one wait, which ends as soon as what it waits for comes
WINE_CLIENT_ERROR = re.compile(r"wine client error:[0-9a-f]+: .*")

NAME = "Zażółć gęślą jaźń"


def transcript(name, count):
    """The screen of a whole run: the program's output with the typed lines echoed."""
    return ("dawaj imię chuju: " + name + "\n"
            "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n"
            "A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ\n\n"
            "\n"
            + ("jeb się " + name + ", debilu jebany, chujku pierdolony\n") * count
            + f"\n\nta liczba nie dla psa, a dla autora: {count}\n"
            "\n\nteraz naciskasz enter i koniec, zjebie\n"
            "[status 0]")


class Terminal:
    """One tmux server of our own, running the program in a UTF-8 terminal."""

    def __init__(self, stdout_to=None, redirect="", program=True):
        """stdout_to: a file that also gets the program's output, which then goes into a
        pipe (through tee) while the keys are still typed at the terminal. redirect: shell
        words that send the output elsewhere instead, such as "| cat". program: False for a
        terminal that runs nothing, for another terminal's program to write to."""
        self.scratch = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.scratch.name, "tmux")
        config = os.path.join(self.scratch.name, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g history-limit 10000\n")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # The shell survives the program's Ctrl+C (trap, not ignore, so the program gets
        # the default) and shows the status the program ended with.
        if stdout_to:
            redirect = f" | tee {shlex.quote(stdout_to)}"
        # Wine's console echoes typed keys itself, but only once it has the terminal: keys that
        # come before that the terminal would echo a second time.
        quiet = "stty -echo; " if WINDOWS else ""
        script = (f'trap : INT; {quiet}{shlex.join(COMMAND)}{redirect}; echo "[status $?]"; '
                  'exec sleep 600') if program else "stty -echo; exec sleep 600"
        self.tmux("-f", config, "new-session", "-d", "-x", "160", "-y", "50", "sh", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket] + list(args), env=self.env,
                              check=True, capture_output=True, timeout=TIMEOUT).stdout

    def screen(self):
        """Every line written so far, history included, without trailing blanks."""
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-").decode()
        lines = text.rstrip("\n ").split("\n")
        # Wine's own complaint when a process it runs ends itself from a handler thread goes to
        # the terminal too; it is Wine's, not the program's.
        return [line for line in lines if not (WINDOWS and WINE_CLIENT_ERROR.fullmatch(line))]

    def wait_for(self, pattern):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            text = "\n".join(self.screen())
            if found := re.search(pattern, text):
                return found
            time.sleep(0.05)
        raise AssertionError(f"{pattern!r} never appeared on screen:\n" + "\n".join(self.screen()))

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def press(self, key):
        self.tmux("send-keys", key)

    def answer(self, answers):
        """Types each of answers, a line, at the prompts in turn, and waits for the next one."""
        self.wait_for(r"^dawaj imię chuju:$")
        for line in answers:
            self.type(line)
            self.press("Enter")
        self.wait_for([r"dawaj imię chuju:$", r"LECIMY DALEJ$",
                       r"koniec, zjebie$"][len(answers)])

    def program_pid(self):
        """The process id of the program, which the terminal's shell started."""
        shell = int(self.tmux("display-message", "-p", "#{pane_pid}").decode())
        return program_under_test.only_child(shell, TIMEOUT)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.scratch.cleanup()


def wait_for_file(path, content):
    """Waits until the file holds content, as the program writes it."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                if f.read() == content:
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise AssertionError(f"{path} never held {content!r}")


# read(2)'s number on the machines the tests run on (under qemu-user, the host's: the
# emulator makes the call).
READ_CALL = {"x86_64": 0, "aarch64": 63}.get(os.uname().machine)


def wait_until_reading(pid):
    """Waits until the process is blocked in read() on standard input, as Linux shows it in
    /proc: the call's number, then its arguments, the descriptor first. On a machine whose
    number for read() is not known here, any call on standard input will do."""
    deadline = time.monotonic() + TIMEOUT
    call = []
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/syscall") as f:
            call = f.read().split()
        if len(call) > 1 and call[0] != "-1" and int(call[1], 16) == 0 and \
                READ_CALL in [None, int(call[0])]:
            return
        time.sleep(0.01)
    raise AssertionError(f"process {pid} never waited in read() on standard input: last {call}")


def bytes_read(pid):
    """How many bytes the process has read so far, by any call (/proc's rchar)."""
    with open(f"/proc/{pid}/io") as f:
        return int(re.search(r"^rchar:\s*(\d+)", f.read(), re.M).group(1))


def wait_until_read(pid, count):
    """Waits until the process has read at least count bytes, as bytes_read() counts them, and
    then waits in read() on standard input again."""
    deadline = time.monotonic() + TIMEOUT
    while (got := bytes_read(pid)) < count:
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} read {got} bytes, not {count}")
        time.sleep(0.01)
    wait_until_reading(pid)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class AtTheConsole(unittest.TestCase):
    def setUp(self):
        self.terminal = Terminal()
        self.addCleanup(self.terminal.close)

    def test_polish_letters_reach_the_screen(self):
        t = self.terminal
        t.wait_for(r"^dawaj imię chuju:$")
        t.type(NAME)
        t.press("Enter")
        t.wait_for(r"A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ")
        t.press("Enter")
        count = int(t.wait_for(r"autora: (\d+)\n\n\nteraz naciskasz enter i koniec, zjebie$")[1])
        t.press("Enter")
        t.wait_for(r"\[status \d+\]$")
        self.assertEqual(t.screen(), [line.rstrip() for line in transcript(NAME, count).split("\n")])

    def test_typed_letters_reach_the_program_intact(self):
        # The bytes written show what the program itself made of the keys, letters outside
        # the BMP (two UTF-16 units at a Windows console) included.
        name = "ąę😀ł z"
        with tempfile.TemporaryDirectory() as scratch:
            written = os.path.join(scratch, "out")
            t = Terminal(stdout_to=written)
            self.addCleanup(t.close)
            for prompt, line in [(r"chuju:", name), (r"DALEJ", ""), (r"zjebie", "")]:
                t.wait_for(prompt + "$")
                t.type(line)
                t.press("Enter")
            t.wait_for(r"\[status 0\]$")
            with open(written, "rb") as f:
                output = f.read()
        line_break = b"\r\n" if WINDOWS else b"\n"
        expected = ("jeb się " + name + ", debilu jebany, chujku pierdolony").encode() + line_break
        self.assertIn(line_break + expected, output)
        self.assertNotIn(b"\xef\xbf\xbd", output, "a letter was replaced")

    def test_end_of_input_typed_at_the_console(self):
        if WINDOWS:
            # Seen with Wine 8: its console on a Unix terminal takes Ctrl+Z as an editing key
            # (the line typed so far is dropped) and never hands U+001A to the program.
            self.skipTest("Wine's console does not pass Ctrl+Z on to a console read")
        # The report starts a line of its own (the terminal echoes nothing for Ctrl+D; tmux
        # may drop the blank that ends a row).
        self.press_at_each_prompt(
            "C-d", [r"dawaj imię chuju: ?\n", r"LECIMY DALEJ\n\n", r"koniec, zjebie\n"],
            r"taunt: input ended before the dialogue finished", 1)

    def test_ctrl_c_at_each_prompt(self):
        # Windows's status for Ctrl+C is STATUS_CONTROL_C_EXIT; Wine passes on its low byte.
        status = 0xC000013A & 0xFF if WINDOWS else 128 + 2
        # The report starts a line of its own after the terminal's own echo of Ctrl+C (^C at a
        # Linux terminal, nothing at Wine's console, where tmux drops the blank ending a row).
        if WINDOWS:
            before = [r"dawaj imię chuju:\n", r"LECIMY DALEJ\n\n", r"koniec, zjebie\n"]
        else:
            before = [r"dawaj imię chuju: \^C\n", r"LECIMY DALEJ\n\n\^C\n",
                      r"koniec, zjebie\^C\n"]
        self.press_at_each_prompt("C-c", before, r"taunt: interrupted", status)

    def test_ctrl_c_with_the_output_elsewhere(self):
        # The terminal echoes ^C and leaves the cursor after it, whatever the output is: the
        # report starts a line of its own all the same.
        if WINDOWS:
            self.skipTest("Wine's console echoes no ^C")
        for redirect, before in [("| cat", r"dawaj imię chuju: \^C\n"),
                                 ("> {}", r"^\^C\n"),
                                 ("| cat > {}", r"^\^C\n")]:
            # A file of this case's own, made by this case's shell: only this program's
            # prompt can fill it, so once it is there the program has its handler and the
            # whole pipeline is running.
            with self.subTest(redirect=redirect), tempfile.TemporaryDirectory() as scratch:
                written = os.path.join(scratch, "out")
                t = Terminal(redirect=" " + redirect.format(shlex.quote(written)))
                try:
                    if "{}" in redirect:
                        wait_for_file(written, "dawaj imię chuju: ".encode())
                    else:
                        t.wait_for(r"^dawaj imię chuju:$")
                    t.press("C-c")
                    t.wait_for(before + r"taunt: interrupted\n\[status 130\]$")
                finally:
                    t.close()

    def press_at_each_prompt(self, key, before, report, status):
        """At each prompt in turn, in a terminal of its own: presses key, and waits for the
        screen to end with before[prompt] (a pattern), the report, the status and nothing else."""
        for answers in [[], [NAME], [NAME, ""]]:
            with self.subTest(answers=answers):
                t = Terminal()
                try:
                    t.answer(answers)
                    t.press(key)
                    t.wait_for(before[len(answers)] + report + r"\n\[status " + str(status) +
                               r"\]$")
                finally:
                    t.close()

    def test_a_stream_reopened_as_dev_tty(self):
        # /dev/tty is the same terminal as the one the other stream is, under another device
        # number: the report still starts a line of its own after the open prompt.
        if WINDOWS:
            self.skipTest("/dev/tty is a Unix terminal's")
        if running := program_under_test.emulator(tuple(COMMAND)):
            self.skipTest(f"run by {running}, which answers ENOSYS to TIOCGDEV: the program can "
                          "only compare device numbers, and /dev/tty's is never the terminal's")
        for redirect in [">/dev/tty", "2>/dev/tty"]:
            with self.subTest(redirect=redirect):
                t = Terminal(redirect=" " + redirect)
                try:
                    t.wait_for(r"^dawaj imię chuju:$")
                    t.press("C-d")
                    t.wait_for(r"dawaj imię chuju: ?\ntaunt: input ended before the dialogue "
                               r"finished\n\[status 1\]$")
                finally:
                    t.close()

    def test_a_line_typed_without_its_line_break(self):
        # The terminal echoes what is typed: a line handed over by Ctrl+D without its line
        # break leaves the cursor right after it, wherever the output goes, and the report
        # starts a line of its own. After a line that Enter or the output ended, no blank line.
        if WINDOWS:
            self.skipTest("Ctrl+D hands a line over at a Unix terminal")
        ended = r"taunt: input ended before the dialogue finished\n\[status 1\]$"
        interrupted = r"taunt: interrupted\n\[status 130\]$"
        for redirect, keys, end, screen in [
                (">/dev/null", ["abc", "C-d"], "C-d", r"^abc\n" + ended),
                (">/dev/null", ["abc", "C-d"], "kill -INT", r"^abc\n" + interrupted),
                (">/dev/null", ["x", "C-d"], "kill -INT", r"^x\n" + interrupted),
                (">/dev/null", [], "C-d", r"^" + ended),
                (">/dev/null", ["abc", "Enter"], "C-d", r"^abc\n" + ended),
                ("", ["abc", "C-d"], "C-d", r"LECIMY DALEJ\n\n" + ended)]:
            with self.subTest(redirect=redirect, keys=keys, end=end):
                t = Terminal(redirect=" " + redirect if redirect else "")
                try:
                    pid = t.program_pid()
                    wait_until_reading(pid)
                    read_before = bytes_read(pid)
                    for key in keys:
                        t.press(key) if key in ["C-d", "Enter"] else t.type(key)
                    if end == "kill -INT":
                        # Sent once the program has the line's bytes and waits for more.
                        wait_until_read(pid, read_before + len(keys[0]))
                        os.kill(pid, signal.SIGINT)
                    else:
                        t.press(end)
                    t.wait_for(screen)
                finally:
                    t.close()

    def test_streams_on_two_terminals(self):
        # Standard error on another terminal than the output's open prompt: the report starts
        # that terminal's first line, with no line break for a line that only the other one
        # left open.
        if WINDOWS:
            self.skipTest("a Unix terminal's device")
        other = Terminal(program=False)
        self.addCleanup(other.close)
        tty = other.tmux("display-message", "-p", "#{pane_tty}").decode().strip()
        t = Terminal(redirect=" 2>" + shlex.quote(tty))
        self.addCleanup(t.close)
        t.wait_for(r"^dawaj imię chuju:$")
        t.press("C-d")
        t.wait_for(r"^dawaj imię chuju: \[status 1\]$")
        other.wait_for(r"taunt: input ended before the dialogue finished")
        self.assertEqual(other.screen(), ["taunt: input ended before the dialogue finished"])

    def test_interrupt_sent_by_another_process(self):
        # kill -INT, as a supervisor or timeout(1) sends it, is echoed by no terminal: the
        # report takes a line of its own only where the output left one open. The Enter
        # prompt's row shows that a sent SIGINT is not taken for a typed one (its output ends a
        # line, so only a ^C echo would call for a line break); the others, that an open line
        # still gets its own.
        if WINDOWS:
            self.skipTest("a POSIX signal")
        for answers, before in [([], r"dawaj imię chuju: ?\n"), ([NAME], r"LECIMY DALEJ\n\n"),
                                ([NAME, ""], r"koniec, zjebie\n")]:
            with self.subTest(answers=answers):
                t = Terminal()
                try:
                    t.answer(answers)
                    # Sent once the program waits for the line, so that the prompt's write
                    # has been counted as written.
                    pid = t.program_pid()
                    wait_until_reading(pid)
                    os.kill(pid, signal.SIGINT)
                    t.wait_for(before + r"taunt: interrupted\n\[status 130\]$")
                finally:
                    t.close()


if __name__ == "__main__":
    program_under_test.run_tests(__doc__, globals())
