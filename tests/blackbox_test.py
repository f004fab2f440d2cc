#!/usr/bin/env python3
"""Black-box tests of the built program: real pipes, real signals, real devices.

Usage: blackbox_test.py [--platform posix|windows] [unittest options] -- COMMAND...
COMMAND starts the program, for example `build/taunt` or `wine build/taunt.exe`.
"""

import functools
import hashlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import program_under_test

COMMAND = []
WINDOWS = False
TIMEOUT = 10.0

NAME_PROMPT = "dawaj imię chuju: ".encode()
FIRST_VERDICT = "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n".encode()
SECOND_VERDICT = "\n\nHOW DARE YOU! nie ma a w towim chujowym tekście!!!!\n\n\n".encode()
ENTER_PROMPT = "A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ\n\n".encode()
CLOSING_PROMPT = "\n\nteraz naciskasz enter i koniec, zjebie".encode()
INPUT_ENDED = b"taunt: input ended before the dialogue finished\n"
INTERRUPTED = b"taunt: interrupted\n"


def nl(text):
    """Text as the program writes it on this platform."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def head(k):
    """Everything up to the insult lines."""
    return nl(NAME_PROMPT + (FIRST_VERDICT if b"a" in k else SECOND_VERDICT) + ENTER_PROMPT)


def insult(k):
    return nl("jeb się ".encode()) + k + nl(b", debilu jebany, chujku pierdolony\n")


def tail(count):
    return nl(b"\n\nta liczba nie dla psa, a dla autora: %d\n" % count + CLOSING_PROMPT)


def count_of(output):
    found = re.search(rb"autora: (\d+)\r?\n", output)
    return int(found.group(1)) if found else -1


def run(stdin=b"", args=(), env=None, stdout=subprocess.PIPE):
    """Runs the program with all of its input at once: (stdout, stderr, status)."""
    done = subprocess.run(COMMAND + list(args), input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, env=env, timeout=TIMEOUT * 6)
    return done.stdout, done.stderr, done.returncode


class Session:
    """The program at the other end of pipes, answered one prompt at a time."""

    def __init__(self, **popen_options):
        self.process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **popen_options)
        self.output = b""

    def _readable(self, timeout):
        """Whether stdout has bytes, or has ended, within timeout seconds."""
        if os.name == "posix":
            return bool(select.select([self.process.stdout], [], [], timeout)[0])
        # On a Windows host select() takes sockets only: look into the pipe instead.
        import msvcrt
        import _winapi
        handle = msvcrt.get_osfhandle(self.process.stdout.fileno())
        deadline = time.monotonic() + timeout
        while True:
            try:
                available, _ = _winapi.PeekNamedPipe(handle, 0)
            except BrokenPipeError:
                return True  # the writer is gone: the read gives the end
            if available or time.monotonic() >= deadline:
                return bool(available)
            time.sleep(0.005)

    def _read_until(self, done):
        deadline = time.monotonic() + TIMEOUT
        while not done():
            ready = self._readable(max(0, deadline - time.monotonic()))
            chunk = os.read(self.process.stdout.fileno(), 1 << 20) if ready else b""
            if not chunk:
                return
            self.output += chunk

    def expect(self, text):
        """Waits until stdout is what came before plus exactly text. Nothing is typed
        meanwhile, so a prompt left in a buffer fails here."""
        wanted = self.output + text
        self._read_until(lambda: len(self.output) >= len(wanted) or
                         not wanted.startswith(self.output))
        assert self.output == wanted, \
            f"expected stdout ending {wanted[-120:]!r}, got {self.output[-120:]!r}"

    def read_until_closing_prompt(self):
        self._read_until(lambda: self.output.endswith(nl(CLOSING_PROMPT)))
        return self.output

    def type(self, line):
        self.process.stdin.write(line)
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()
        self.process.stdin = None  # so that communicate() does not flush it

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def finish(self):
        """Closes stdin and collects the rest: (stdout, stderr, status)."""
        rest, errors = self.process.communicate(timeout=TIMEOUT)
        return self.output + rest, errors, self.process.returncode


def posix_only(reason):
    """Skips a test, or a class of them, for the Windows build. Decided when the test runs,
    since the command line says which build it is only after the classes are made."""
    def decorate(target):
        if isinstance(target, type):
            set_up = target.setUp

            def setUp(self):
                if WINDOWS:
                    self.skipTest(reason)
                set_up(self)
            target.setUp = setUp
            return target

        @functools.wraps(target)
        def test(self):
            if WINDOWS:
                self.skipTest(reason)
            target(self)
        return test
    return decorate


class DialogueCase(unittest.TestCase):
    def assertWholeDialogue(self, output, k):
        count = count_of(output)
        self.assertTrue(1 <= count <= 255, f"count {count}")
        self.assertEqual(output, head(k) + insult(k) * count + tail(count))


class Dialogue(DialogueCase):
    def test_answered_prompt_by_prompt(self):
        name = "Zażółć gęślą jaźń".encode()
        session = Session()
        session.expect(nl(NAME_PROMPT))
        session.type(name + b"\n")
        session.expect(head(name)[len(nl(NAME_PROMPT)):])
        session.type(b"\n")
        self.assertWholeDialogue(session.read_until_closing_prompt(), name)
        session.type(b"\n")
        self.assertEqual(session.finish(), (session.output, b"", 0))

    def test_names_are_kept_byte_for_byte(self):
        names = [b"", b"abc", b"ABC", b"xyz", "ą".encode(), b" a ", b"\tx\t", b"x\x00y",
                 b"\xff\xfe\xc4", b"%s%n%x", b"$(id) `a` ;|& > /tmp/x", "zażółć".encode()]
        for k in names:
            with self.subTest(k=k):
                out, err, status = run(k + b"\n\n\n")
                self.assertEqual((err, status), (b"", 0))
                self.assertWholeDialogue(out, k)

    def test_line_endings_and_later_answers_change_nothing(self):
        for typed in [b"abc\r\n\r\n\r\n", b"abc\nfoo\nbar\n", b"abc\n\nno line break"]:
            with self.subTest(typed=typed):
                out, err, status = run(typed)
                self.assertEqual((err, status), (b"", 0))
                self.assertWholeDialogue(out, b"abc")

    def test_arguments_and_environment_are_ignored(self):
        env = dict(os.environ, LANG="pl_PL.ISO-8859-2", LC_ALL="C", TAUNT="x")
        out, err, status = run(b"abc\n\n\n", args=["--help", "-n", "5"], env=env)
        self.assertEqual((err, status), (b"", 0))
        self.assertWholeDialogue(out, b"abc")

    def test_count_differs_between_runs(self):
        counts = set()
        for _ in range(6):
            out, _, status = run(b"x\n\n\n")
            self.assertEqual(status, 0)
            self.assertWholeDialogue(out, b"x")
            counts.add(count_of(out))
        self.assertGreater(len(counts), 1, f"six runs all wrote {counts} lines")

    def test_long_name_is_written_exactly(self):
        k = bytes(range(98, 123)) * (3 * 1024 * 1024 // 25)  # 3 MiB of b..z
        digest, last = hashlib.sha256(), b""
        with subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as process:
            process.stdin.write(k + b"\n\n\n")
            process.stdin.close()
            while chunk := process.stdout.read(1 << 20):
                digest.update(chunk)
                last = (last + chunk)[-200:]
            errors = process.stderr.read()
        self.assertEqual((errors, process.returncode), (b"", 0))
        count = count_of(last)
        expected = hashlib.sha256(head(k))
        line = insult(k)
        for _ in range(count):
            expected.update(line)
        expected.update(tail(count))
        self.assertEqual(digest.hexdigest(), expected.hexdigest(), f"{count} lines")


class EndOfInput(DialogueCase):
    def test_each_read_reports_and_fails(self):
        for typed, k, reached_closing in [(b"", None, False), (b"abc\n", b"abc", False),
                                          (b"xyz\n\n", b"xyz", True)]:
            with self.subTest(typed=typed):
                out, err, status = run(typed)
                self.assertEqual((err, status), (nl(INPUT_ENDED), 1))
                if k is None:
                    self.assertEqual(out, nl(NAME_PROMPT))
                elif not reached_closing:
                    self.assertEqual(out, head(k))
                else:
                    self.assertWholeDialogue(out, k)

    def test_end_of_input_while_waiting(self):
        session = Session()
        session.expect(nl(NAME_PROMPT))
        session.type(b"abc\n")
        session.expect(head(b"abc")[len(nl(NAME_PROMPT)):])
        session.close_input()
        self.assertEqual(session.finish(), (head(b"abc"), nl(INPUT_ENDED), 1))


@posix_only("a POSIX signal; the Windows console's Ctrl+C is tested at a real console")
class Interrupt(unittest.TestCase):
    def interrupted_at(self, answers, then_expect):
        session = Session()
        session.expect(nl(NAME_PROMPT))
        for line in answers:
            session.type(line)
        if then_expect == "closing":
            session.read_until_closing_prompt()
        elif then_expect:
            session.expect(then_expect)
        before = session.output
        session.interrupt()
        self.assertEqual(session.finish(), (before, INTERRUPTED, -signal.SIGINT))

    def test_at_each_prompt(self):
        for answers, then_expect in [([], b""), ([b"abc\n"], head(b"abc")[len(NAME_PROMPT):]),
                                     ([b"abc\n", b"\n"], "closing")]:
            with self.subTest(answers=answers):
                self.interrupted_at(answers, then_expect)

    def test_ignored_interrupt_stays_ignored(self):
        # What a shell does for a background job: the program must not undo it.
        session = Session(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        session.expect(NAME_PROMPT)
        session.interrupt()
        session.type(b"abc\n\n\n")
        out, err, status = session.finish()
        self.assertEqual((err, status), (b"", 0))
        self.assertTrue(out.endswith(CLOSING_PROMPT), out[-100:])


class WriteFailure(unittest.TestCase):
    def assertWriteError(self, err, status, posix_cause):
        """The cause is the system's own words; Windows words them differently."""
        if WINDOWS:
            self.assertRegex(err, rb"^taunt: write error: \S.*\r\n$")
            self.assertEqual(status, 1)
        else:
            self.assertEqual((err, status), (b"taunt: write error: " + posix_cause + b"\n", 1))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full on this host")
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            _, err, status = run(b"abc\n\n\n", stdout=full)
        self.assertWriteError(err, status, b"No space left on device")

    @unittest.skipUnless(os.name == "posix", "a POSIX shell closes the descriptor")
    def test_closed_stdout(self):
        done = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + COMMAND, input=b"abc\n\n\n",
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertWriteError(done.stderr, done.returncode, b"Bad file descriptor")

    def test_reader_gone(self):
        session = Session()
        session.expect(nl(NAME_PROMPT))
        session.process.stdout.close()
        session.type(b"abc\n\n\n")
        _, err, status = session.finish()
        self.assertWriteError(err, status, b"Broken pipe")


@posix_only("strace traces Linux system calls")
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class SystemCalls(unittest.TestCase):
    def test_output_and_input_are_buffered(self):
        with tempfile.TemporaryDirectory() as scratch:
            trace, written = os.path.join(scratch, "trace"), os.path.join(scratch, "out")
            with open(written, "wb") as out:
                # LeakSanitizer cannot run under ptrace; the calls are what is counted here.
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                           ":detect_leaks=0")
                subprocess.run(["strace", "-qq", "-e", "trace=read,write", "-o", trace] + COMMAND,
                               input=b"abc\n\n\n", stdout=out, env=env, check=True,
                               timeout=TIMEOUT)
            size = os.path.getsize(written)
            with open(trace) as calls:
                text = calls.read()
        writes = len(re.findall(r"^write\(1,", text, re.M))
        reads = len(re.findall(r"^read\(0,", text, re.M))
        self.assertLessEqual(writes, 4 + size // 4096, text)
        self.assertLessEqual(reads, 3, text)


if __name__ == "__main__":
    program_under_test.run_tests(__doc__, globals())
