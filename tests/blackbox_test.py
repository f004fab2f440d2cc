#!/usr/bin/env python3
"""Black-box tests of the built program: real pipes, real signals, real devices.

Usage: blackbox_test.py [--platform posix|windows] [unittest options] -- COMMAND...
COMMAND starts the program, for example `build/taunt` or `wine build/taunt.exe`.
"""

import collections
import functools
import hashlib
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import expected_texts
import program_under_test
from expected_texts import (CLOSING_PROMPT, INPUT_ENDED, INTERRUPTED, NAME_LIMIT, NAME_PROMPT,
                            NAME_TOO_LONG, OUT_OF_MEMORY)

COMMAND = []
WINDOWS = False
TIMEOUT = 60.0  # for any one wait, which ends as soon as what it waits for comes
FAILING_ALLOCATION = None  # the command of the program built to fail an allocation on request


def nl(text):
    """Text as the program writes it on this platform."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def head(k):
    """Everything up to the insult lines."""
    return nl(expected_texts.head(k))


def insult(k):
    # A name holds no line break for nl() to change.
    return nl(expected_texts.insult(k))


def tail(count):
    return nl(expected_texts.tail(count))


def count_of(output):
    found = re.search(rb"autora: (\d+)\r?\n", output)
    return int(found.group(1)) if found else -1


def run(stdin=b"", args=(), env=None, stdout=subprocess.PIPE, command=None, **popen_options):
    """Runs the program with all of its input at once (or stdin a file): (stdout, stderr,
    status)."""
    given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    done = subprocess.run((command or COMMAND) + list(args), stdout=stdout,
                          stderr=subprocess.PIPE, env=env, timeout=TIMEOUT * 6, **given,
                          **popen_options)
    return done.stdout, done.stderr, done.returncode


class Session:
    """The program at the other end of pipes, answered one prompt at a time."""

    def __init__(self, wrapper=(), stderr=subprocess.PIPE, **popen_options):
        """wrapper: a command that runs the program, such as strace. stderr: subprocess.STDOUT
        for the same pipe as stdout, whose bytes then come in the output."""
        self.process = subprocess.Popen(list(wrapper) + COMMAND, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=stderr, **popen_options)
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
        # Raised, not asserted: python3 -O drops assert statements.
        if self.output != wanted:
            raise AssertionError(
                f"expected stdout ending {wanted[-120:]!r}, got {self.output[-120:]!r}")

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
        try:
            rest, errors = self.process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise AssertionError(f"the program did not end within {TIMEOUT} s") from None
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

    def assertPlaysOn(self, session):
        """From the name prompt on, the dialogue answers as if nothing had happened, to status 0."""
        session.type(b"abc\n")
        session.expect(head(b"abc")[len(NAME_PROMPT):])
        session.type(b"\n\n")
        out, err, status = session.finish()
        self.assertEqual((err, status), (b"", 0))
        self.assertWholeDialogue(out, b"abc")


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


class NameLimit(DialogueCase):
    """The name is held up to its limit; past it the run ends, without holding more."""

    def test_at_the_limit_and_one_byte_past(self):
        # One line only: at the limit the name is taken, and the run ends at the next prompt
        # rather than swear at 64 MiB up to 255 times.
        at_limit = b"x" * NAME_LIMIT
        for typed, wanted in [(at_limit + b"\n", (head(at_limit), nl(INPUT_ENDED), 1)),
                              (at_limit + b"\r\n", (head(at_limit), nl(INPUT_ENDED), 1)),
                              (at_limit + b"y\n\n\n", (nl(NAME_PROMPT), nl(NAME_TOO_LONG), 1))]:
            with self.subTest(typed=f"{len(typed)} bytes ending {typed[-3:]!r}"):
                out, err, status = run(typed)
                self.assertEqual((len(out), err, status), (len(wanted[0]),) + wanted[1:])
                self.assertEqual(out, wanted[0])

    def test_endless_input_stops_at_the_limit(self):
        # /dev/zero, and a pipe that never brings a line break, end the run with the report
        # instead of filling memory.
        sources = [("/dev/zero", lambda: open("/dev/zero", "rb"))] if os.path.exists("/dev/zero") else []
        sources.append(("endless pipe", None))
        for label, opened in sources:
            with self.subTest(source=label):
                if opened:
                    with opened() as zeros:
                        out, err, status = run(zeros)
                else:
                    with subprocess.Popen(COMMAND, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE) as process:
                        try:
                            while process.poll() is None:
                                process.stdin.write(b"n" * 65536)
                        except BrokenPipeError:
                            pass
                        out, err = process.stdout.read(), process.stderr.read()
                        status = process.wait()
                self.assertEqual((out, err, status), (nl(NAME_PROMPT), nl(NAME_TOO_LONG), 1))

    def test_two_bytes_past_the_limit_end_the_run_while_input_goes_on(self):
        # One byte past the limit may be the CR of a CR LF, but two are a name too long
        # whatever comes next: the report must not wait for the rest of the line.
        process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.__exit__, None, None, None)
        self.addCleanup(process.kill)
        process.stdin.write(b"n" * (NAME_LIMIT + 2))
        process.stdin.flush()
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the program still waited for more of the name {TIMEOUT} s after it had "
                      "been given 2 bytes past the limit")
        out, err = process.stdout.read(), process.stderr.read()
        self.assertEqual((out, err, process.returncode),
                         (nl(NAME_PROMPT), nl(NAME_TOO_LONG), 1))


class AllocationFailure(unittest.TestCase):
    def test_each_allocation_failing_in_turn(self):
        # The program built to fail the allocation numbered TAUNT_FAIL_ALLOCATION, and every
        # one after it, until a number is past every allocation that a 1 MiB name needs and the
        # run finishes.
        if not FAILING_ALLOCATION:
            self.skipTest("no --failing-allocation program given")
        k = b"n" * (1 << 20)
        for failing in range(1, 100):
            env = dict(os.environ, TAUNT_FAIL_ALLOCATION=str(failing))
            out, err, status = run(k + b"\n\n\n", env=env, command=FAILING_ALLOCATION)
            if status == 0 and err == b"":
                break
            with self.subTest(failing=failing):
                self.assertEqual((out, err, status), (nl(NAME_PROMPT), nl(OUT_OF_MEMORY), 1))
        else:
            self.fail("99 allocations failing in turn, and every run still failed")
        self.assertGreater(failing, 3, "the name's buffer should grow step by step")
        count = count_of(out)
        self.assertEqual(out, head(k) + insult(k) * count + tail(count))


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


class BothStreamsInOnePlace(DialogueCase):
    """Standard output and standard error one pipe or one file, as `2>&1` makes them: the report
    follows the output, on a line of its own where the output left one open."""

    def setUp(self):
        if WINDOWS:
            # The console driver's shared_output_stream case runs it with handles of Windows' own.
            self.skipTest("Wine started from a Unix shell tells nothing of the files and pipes "
                          "behind its standard handles")

    def ended(self, into, typed):
        """Runs the program with both streams into one place, the input typed all at once:
        (what that place got, status)."""
        if into == "pipe":
            done = subprocess.run(COMMAND, input=typed, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT * 6)
            return done.stdout, done.returncode
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "out")
            # One open file for both, as 2>&1 gives; or, as >>out 2>>out gives, the same file
            # opened twice for appending.
            with open(path, "ab") as out, open(path, "ab") as err:
                done = subprocess.run(COMMAND, input=typed, stdout=out,
                                      stderr=out if into == "file" else err, timeout=TIMEOUT * 6)
            with open(path, "rb") as f:
                return f.read(), done.returncode

    def test_end_of_input(self):
        report = nl(INPUT_ENDED)
        for into in ["pipe", "file", "file opened twice"]:
            for typed in [b"", b"abc\n", b"abc\n\n"]:
                with self.subTest(into=into, typed=typed):
                    written, status = self.ended(into, typed)
                    self.assertEqual(status, 1)
                    if typed == b"":
                        self.assertEqual(written, nl(NAME_PROMPT + b"\n") + report)
                    elif typed == b"abc\n":
                        # The Enter prompt ends its line itself.
                        self.assertEqual(written, head(b"abc") + report)
                    else:
                        self.assertTrue(written.endswith(nl(CLOSING_PROMPT + b"\n") + report),
                                        written[-100:])
                        self.assertWholeDialogue(written[:-len(nl(b"\n") + report)], b"abc")

    @posix_only("a POSIX signal")
    def test_interrupt(self):
        for answers, prompted, report in [([], NAME_PROMPT, b"\n" + INTERRUPTED),
                                          ([b"abc\n"], head(b"abc"), INTERRUPTED)]:
            with self.subTest(answers=answers):
                session = Session(stderr=subprocess.STDOUT)
                session.expect(NAME_PROMPT)
                for line in answers:
                    session.type(line)
                session.expect(prompted[len(NAME_PROMPT):])
                # Once it waits for input, the prompt's write has been counted as written.
                wait_until_blocked(session.process, 0)
                session.interrupt()
                self.assertEqual(session.finish(), (prompted + report, None, -signal.SIGINT))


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

    def test_interrupt_blocked_by_the_parent_still_ends_the_run(self):
        # A blocked mask is no convention, unlike SIG_IGN: Ctrl+C must still work.
        session = Session(preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                                    [signal.SIGINT]))
        session.expect(NAME_PROMPT)
        wait_until_caught(session.process, signal.SIGINT)
        session.interrupt()
        self.assertEqual(session.finish(), (NAME_PROMPT, INTERRUPTED, -signal.SIGINT))

    def test_inherited_alarm_still_ends_the_run(self):
        # An alarm set before exec outlives it: the program's own timing must not take it over.
        # It can ring before the program has started all the way, on a slow machine: then the
        # run is made again with an alarm twice as late.
        for seconds in [1, 2, 4, 8, 16, 32]:
            session = Session(preexec_fn=lambda: signal.setitimer(signal.ITIMER_REAL, seconds))
            session.process.wait(timeout=seconds + TIMEOUT)
            out, err, status = session.finish()
            if out == NAME_PROMPT or not NAME_PROMPT.startswith(out):
                break
        self.assertEqual((out, err, status), (NAME_PROMPT, b"", -signal.SIGALRM))

    def test_one_report_when_input_ends_as_the_interrupt_comes(self):
        # With no input the program reports the end of input and exits within a fraction of a
        # millisecond (more under a sanitizer, whose exit is slower). SIGINT comes at a spread
        # of moments over that lifetime, most of them early, each counted from the moment the
        # handler is in place (before it, the default action ends the run without a word).
        # Whoever ends the run first owns its one report and its status.
        if running := program_under_test.emulator(tuple(COMMAND)):
            self.skipTest(f"run by {running}: /proc shows the emulator's own handlers, set for "
                          "nearly every signal before the program starts, so nothing shows when "
                          "the program's handler is in place, and SIGINT before it ends the run "
                          "without a report")

        def started():
            process = subprocess.Popen(COMMAND, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_until_caught(process, signal.SIGINT)
            return process

        lifetimes = []
        for _ in range(5):
            with started() as process:
                since = time.perf_counter()
                process.wait()
                lifetimes.append(time.perf_counter() - since)
        lifetime = statistics.median(lifetimes)
        # About a second's worth of runs, at least 100 and at most 600.
        runs, outcomes = max(100, min(600, round(1 / lifetime))), collections.Counter()
        for i in range(runs):
            with started() as process:
                spin(lifetime * (i / runs) ** 2)
                process.send_signal(signal.SIGINT)
                outcomes[process.stderr.read(), process.wait()] += 1
        wrong = {outcome: n for outcome, n in outcomes.items()
                 if outcome not in [(INPUT_ENDED, 1), (INTERRUPTED, -signal.SIGINT)]}
        self.assertFalse(wrong, f"of {runs} runs, (stderr, status): {dict(outcomes)}")


@posix_only("LD_PRELOAD is the dynamic loader's")
class InterruptAfterTheEnd(DialogueCase):
    def test_interrupt_as_the_program_exits(self):
        # Once the dialogue is over and standard output closed, the run has ended well: an
        # interrupt then adds no report and leaves the status 0. A shim raises SIGINT from a
        # destructor that runs after main has returned, with the program's deadline signals
        # held back, so that the exit cannot outlast it.
        with tempfile.TemporaryDirectory() as scratch:
            notes = os.path.join(scratch, "notes")
            env = dict(with_shim(self, scratch, LATE_INTERRUPT), TAUNT_TEST_NOTES=notes)
            out, err, status = run(b"abc\n\n\n", env=env)
            with open(notes, "a+") as f:
                f.seek(0)
                raised = f.read()
        self.assertEqual((err, status), (b"", 0))
        self.assertWholeDialogue(out, b"abc")
        self.assertEqual(raised, "SIGINT raised\n", "the shim never raised SIGINT at the exit")


# SIGINT at the exit, after main has returned: a destructor of the shim, which the loader
# puts in front and so finalizes last. Noted in the file TAUNT_TEST_NOTES once the program's
# handler has returned.
LATE_INTERRUPT = r"""
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
__attribute__((destructor)) static void interrupt_at_exit(void) {
  sigset_t deadline;
  sigemptyset(&deadline);
  sigaddset(&deadline, SIGRTMIN);
  sigaddset(&deadline, SIGALRM);
  sigprocmask(SIG_BLOCK, &deadline, 0);
  raise(SIGINT);
  int fd = open(getenv("TAUNT_TEST_NOTES"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0 && write(fd, "SIGINT raised\n", 14) < 0) {}
}
"""


@posix_only("POSIX signal dispositions")
class SuiteStart(unittest.TestCase):
    def test_cases_get_the_default_interrupt_when_the_suite_came_with_it_ignored(self):
        # As `tests/check &` in a script starts it. The interrupt cases pass only if the
        # programs they start see SIGINT as their default, not the suite's own SIG_IGN.
        done = subprocess.run(
            [sys.executable, __file__, "Interrupt.test_at_each_prompt", "--"] + COMMAND,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT * 6)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace")[-3000:])
        self.assertRegex(done.stderr, rb"\nRan 1 test in ")
        self.assertNotIn(b"skipped", done.stderr, "the interrupt case did not run")


def wait_until_caught(process, signal_number):
    """Waits until the program has a handler for the signal, or has ended. Fails at the
    deadline: a program that never catches it (it came ignored, say) would hold the case for
    ever."""
    mask = 1 << (signal_number - 1)
    deadline = time.monotonic() + TIMEOUT
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                caught = re.search(r"^SigCgt:\s*([0-9a-f]+)", status.read(), re.M)
        except FileNotFoundError:
            return
        if caught and int(caught.group(1), 16) & mask:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"{signal.Signals(signal_number).name} never caught by the "
                                 f"program within {TIMEOUT} s")
        os.sched_yield()


# poll(2) and ppoll(2) by their numbers on the machines the tests run on (under qemu-user, the
# host's: the emulator makes the call).
POLL_CALLS = {"x86_64": [7, 271], "aarch64": [73]}.get(os.uname().machine)


def ended(pid):
    """Whether the process has ended, reaped or not."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] in "ZX"
    except OSError:
        return True


def wait_until_in_call(pid, wanted, what):
    """Waits until the process is blocked in a system call, as Linux shows it in /proc, that
    wanted(number, first argument) accepts, and returns the call as blocked_call() gives it.
    Fails if the process ends first or the deadline passes."""
    deadline = time.monotonic() + TIMEOUT
    while (call := blocked_call(pid))[0] in ["running", "-1", "gone"] or \
            not wanted(int(call[0]), int(call[1], 16)):
        if ended(pid):
            raise AssertionError(f"the program ended before it {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"the program never {what} within {TIMEOUT} s: last in "
                                 f"{shown(call)}")
        time.sleep(0.001)
    return call


def wait_until_polling(pid):
    """Waits until the process is blocked in poll() or ppoll(); on a machine whose numbers are
    not known here, in any call. Returns the call as blocked_call() gives it."""
    return wait_until_in_call(pid, lambda number, _: not POLL_CALLS or number in POLL_CALLS,
                              "waited in poll()")


def spin(seconds):
    """A delay shorter than sleep() can give, handing the processor to anyone who waits."""
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        os.sched_yield()


def nonblocking(fd):
    """For preexec_fn: the program inherits fd with O_NONBLOCK set, as some parents hand
    their pipes down."""
    return lambda: os.set_blocking(fd, False)


def first_difference(got, wanted):
    """Where two long outputs part, for a message that does not print megabytes."""
    at = next((i for i, pair in enumerate(zip(got, wanted)) if pair[0] != pair[1]),
              min(len(got), len(wanted)))
    return (f"got {len(got)} bytes, expected {len(wanted)}; from byte {at} got "
            f"{got[at:at + 40]!r}, expected {wanted[at:at + 40]!r}")


# Long enough that the output overfills a pipe before anyone reads it.
LONG_NAME = b"x" * (200 * 1024)
# A name whose first insult line, with whatever follows it, the writer's 64 KiB buffer holds,
# so that the first write after the Enter prompt is that line and more, about 60000 bytes.
PAGE_FILLER_NAME = b"x" * 60000


@posix_only("O_NONBLOCK is a POSIX flag")
class NonBlockingStreams(DialogueCase):
    """Streams inherited non-blocking: "nothing yet" means wait, never fail or spin."""

    def assertWaits(self, session, fd):
        """Waits until the program, having found fd not ready, waits in poll(), then checks
        that it has left the flags of the open file alone: other processes may share it."""
        try:
            wait_until_polling(session.process.pid)
        except AssertionError as why:
            _, err, status = session.finish()
            self.fail(f"waiting on fd {fd}: {why}; {err!r}, status {status}")
        with open(f"/proc/{session.process.pid}/fdinfo/{fd}") as info:
            flags = int(re.search(r"^flags:\s*([0-7]+)", info.read(), re.M).group(1), 8)
        self.assertTrue(flags & os.O_NONBLOCK, f"fd {fd} flags {flags:o}: O_NONBLOCK cleared")

    def test_input_that_arrives_late(self):
        session = Session(preexec_fn=nonblocking(0))
        session.expect(NAME_PROMPT)
        self.assertWaits(session, 0)
        session.type(b"abc\n")
        session.expect(head(b"abc")[len(NAME_PROMPT):])
        self.assertWaits(session, 0)
        session.type(b"\n")
        session.read_until_closing_prompt()
        self.assertWaits(session, 0)
        session.type(b"\n")
        out, err, status = session.finish()
        self.assertEqual((err, status), (b"", 0))
        self.assertWholeDialogue(out, b"abc")

    def test_reader_that_comes_late(self):
        session = Session(preexec_fn=nonblocking(1))
        session.type(LONG_NAME + b"\n\n\n")
        self.assertWaits(session, 1)
        out, err, status = session.finish()
        self.assertEqual((err, status), (b"", 0))
        count = count_of(out)
        wanted = head(LONG_NAME) + insult(LONG_NAME) * count + tail(count)
        if out != wanted:
            self.fail(first_difference(out, wanted))

    def test_reader_that_never_comes_back(self):
        session = Session(preexec_fn=nonblocking(1))
        # Another process holds the other end of the pipe and never reads, then dies.
        reader = subprocess.Popen(["sleep", "60"], stdin=session.process.stdout)
        self.addCleanup(reader.wait)
        self.addCleanup(reader.kill)
        session.process.stdout.close()
        session.type(LONG_NAME + b"\n\n\n")
        self.assertWaits(session, 1)
        reader.kill()
        reader.wait()
        _, err, status = session.finish()
        self.assertEqual((err, status), (b"taunt: write error: Broken pipe\n", 1))

    def test_interrupt_while_waiting(self):
        for fd in [0, 1]:
            with self.subTest(waiting_on=fd):
                session = Session(preexec_fn=nonblocking(fd))
                if fd == 0:
                    session.expect(NAME_PROMPT)
                else:
                    session.type(LONG_NAME + b"\n\n\n")
                self.assertWaits(session, fd)
                session.interrupt()
                _, err, status = session.finish()
                self.assertEqual((err, status), (INTERRUPTED, -signal.SIGINT))


class StuckPipe:
    """A pipe whose reader, the test, stays alive and reads nothing, as `taunt 2>&1 | less`
    leaves it once less stops reading: full to the last byte before the program starts, unless
    filled is False, and inherited with O_NONBLOCK if nonblocking is True."""

    def __init__(self, test, filled=True, nonblocking=False):
        self.read_end, self.write_end = os.pipe()
        test.addCleanup(os.close, self.read_end)
        test.addCleanup(os.close, self.write_end)
        self.fill, self.got = 0, b""
        if filled:
            os.set_blocking(self.write_end, False)
            for piece in [b"-" * 4096, b"-"]:  # whole pages, then into the last gap
                try:
                    while True:
                        self.fill += os.write(self.write_end, piece)
                except BlockingIOError:
                    pass
        os.set_blocking(self.write_end, not nonblocking)
        os.set_blocking(self.read_end, False)

    def drain(self):
        """Reads whatever is in the pipe, which makes room in it."""
        try:
            while chunk := os.read(self.read_end, 1 << 16):
                self.got += chunk
        except BlockingIOError:
            pass

    def written(self):
        """Once the program has ended: all that it wrote into the pipe."""
        self.drain()
        if self.got[:self.fill] != b"-" * self.fill:
            raise AssertionError("the fill was changed")
        return self.got[self.fill:]


def blocked_call(pid):
    """The system call pid is blocked in, as Linux shows it: number and arguments as hex,
    or ["running"]."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()
    except OSError:
        return ["gone"]


def shown(call):
    return f"system call {call[0]}({', '.join(call[1:4])}, ...)" if len(call) > 3 else call[0]


def wait_until_blocked(process, on_fd):
    """Waits until the process is blocked in a system call on fd on_fd (None: in any call),
    and returns the call as blocked_call() gives it."""
    return wait_until_in_call(process.pid, lambda _, fd: on_fd is None or fd == on_fd,
                              f"blocked on fd {on_fd}")


# How long the program may take to end after SIGINT whatever its streams are doing: a program
# that waited for them would never end. It promises a second, which bench/bench.py measures; a
# loaded machine can take longer.
STUCK_LIMIT = TIMEOUT

# The program's own deadline after SIGINT, in seconds (its timer's; without a timer, alarm()
# gives a second). Room made for a stuck report within half of it after SIGINT was sent leaves
# the report the other half to get out.
PROGRAM_DEADLINE = 0.5


def without_signal_queue():
    """For preexec_fn: no room for queued signals, so that the program cannot make a timer."""
    import resource
    resource.setrlimit(resource.RLIMIT_SIGPENDING, (0, 0))


def with_signals_blocked():
    """For preexec_fn: every signal that can be blocked is, but SIGINT, as the program inherits
    the mask."""
    signal.pthread_sigmask(signal.SIG_SETMASK, signal.valid_signals() - {signal.SIGINT})


# What the parent hands down besides the streams, for preexec_fn.
PARENTS = {"plain": None, "no signal queue": without_signal_queue,
           "signals blocked": with_signals_blocked,
           "timer's signal ignored": lambda: signal.signal(signal.SIGRTMIN, signal.SIG_IGN)}


@posix_only("POSIX pipes and signals")
class InterruptWhileStuck(unittest.TestCase):
    """Ctrl+C ends the run by SIGINT within a bounded time, whatever standard output and standard
    error are doing: the report goes out where standard error can take it, and only once."""

    def stream(self, kind):
        if kind in ["free", "none"]:
            return subprocess.PIPE if kind == "free" else subprocess.DEVNULL
        pipe = StuckPipe(self, filled=kind not in ["stuck", "half full"],
                         nonblocking=kind.endswith("non-blocking"))
        if kind == "half full":
            # Eight whole pages of the sixteen: the prompts go into the ninth, and a write of
            # PAGE_FILLER_NAME's first line stops inside the name.
            for _ in range(8):
                pipe.fill += os.write(pipe.write_end, b"-" * 4096)
        return pipe

    def interrupt_when_blocked(self, on_fd, stdin, stdout, stderr, parent="plain",
                               let_through=False):
        """Starts the program on the given streams ("long name" or "page filler": a pipe that
        brings LONG_NAME or PAGE_FILLER_NAME, and the Enter, "prompt": a pipe that brings
        nothing, "ended": /dev/null; stdout and stderr by kind, stderr "stdout" for the same
        pipe; "half full": a stuck pipe with half its pages filled) from a parent of PARENTS,
        waits until it is blocked on fd on_fd (None: in any call, "poll": in poll()) and sends
        SIGINT; with let_through, drains the stderr pipe 0.1 s later. Returns what ended()
        takes, so that the runs of a table wait out their time together, and last whether the
        drain came too late to count: not within the program's deadline."""
        out = self.stream(stdout)
        err = out if stderr == "stdout" else self.stream(stderr)
        as_fd = lambda s: s.write_end if isinstance(s, StuckPipe) else s
        process = subprocess.Popen(COMMAND, stdin=subprocess.DEVNULL if stdin == "ended"
                                   else subprocess.PIPE, stdout=as_fd(out), stderr=as_fd(err),
                                   preexec_fn=PARENTS[parent])
        self.addCleanup(process.__exit__, None, None, None)  # closes the pipes and waits
        self.addCleanup(process.kill)
        if stdin in ["long name", "page filler"]:
            process.stdin.write((LONG_NAME if stdin == "long name" else PAGE_FILLER_NAME) +
                                b"\n\n")
            process.stdin.flush()
        if on_fd == "poll":
            call = wait_until_polling(process.pid)
        else:
            call = wait_until_blocked(process, on_fd)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        late = False
        if let_through:
            time.sleep(0.1)
            err.drain()
            late = time.monotonic() - sent >= PROGRAM_DEADLINE / 2
        return process, err, call, time.monotonic() + STUCK_LIMIT, late

    def ended(self, run):
        """(status, what the program wrote to stderr) once it has ended."""
        process, err, call, limit, _ = run
        try:
            status = process.wait(timeout=max(0, limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = None
        if status is None:
            self.fail(f"blocked in {shown(call)} when interrupted, still running {STUCK_LIMIT} s "
                      f"later, in {shown(blocked_call(process.pid))}")
        return status, err.written() if isinstance(err, StuckPipe) else process.stderr.read()

    def test_interrupt_ends_the_run(self):
        cases = [(1, "long name", "stuck", "free", "plain", INTERRUPTED),
                 (1, "long name", "stuck", "full", "plain", b""),
                 (1, "long name", "stuck", "full, non-blocking", "plain", b""),
                 (0, "prompt", "none", "full", "plain", b""),
                 (0, "prompt", "none", "full", "no signal queue", b""),
                 (0, "prompt", "none", "full", "signals blocked", b""),
                 (0, "prompt", "none", "full", "timer's signal ignored", b"")]
        runs = [self.interrupt_when_blocked(*case[:5]) for case in cases]
        for (_, stdin, stdout, stderr, parent, left), run in zip(cases, runs):
            with self.subTest(stdin=stdin, stdout=stdout, stderr=stderr, parent=parent):
                self.assertEqual(self.ended(run), (-signal.SIGINT, left))

    def test_both_streams_on_one_stuck_pipe(self):
        # The report gets in only if the pipe happens to have room left for it, and then on a
        # line of its own: the write it cut short may have left the line anywhere.
        status, written = self.ended(self.interrupt_when_blocked(1, "long name", "stuck",
                                                                 "stdout"))
        self.assertEqual(status, -signal.SIGINT)
        report = b"\n" + INTERRUPTED
        body = written[:-len(report)] if written.endswith(report) else written
        wanted = head(LONG_NAME) + insult(LONG_NAME)
        self.assertTrue(wanted.startswith(body), first_difference(body, wanted))

    def test_both_streams_on_one_stuck_pipe_that_drains(self):
        # The interrupt cuts short, inside the name, the first write after the Enter prompt,
        # whose own write ended its line. Drained, the pipe takes the report, on a line of its
        # own. A drain that a loaded machine held past the program's deadline proves nothing:
        # the run is made again until one drains in time.
        for _ in range(10):
            run = self.interrupt_when_blocked(1, "page filler", "half full", "stdout",
                                              let_through=True)
            status, written = self.ended(run)
            if not run[-1]:
                break
        self.assertEqual(status, -signal.SIGINT)
        report = b"\n" + INTERRUPTED
        self.assertTrue(written.endswith(report), f"ends {written[-60:]!r}, not {report!r}")
        body = written[:-len(report)]
        wanted = head(PAGE_FILLER_NAME) + insult(PAGE_FILLER_NAME) * 2
        self.assertTrue(wanted.startswith(body), first_difference(body, wanted))
        self.assertTrue(len(body) > len(head(PAGE_FILLER_NAME)) and not body.endswith(b"\n"),
                        f"the write was not cut inside a line: {len(body)} bytes came")

    def test_interrupt_while_the_end_of_input_is_reported(self):
        # The end of input came first: its report is the run's only one. Stuck, it is given up
        # and the interrupt ends the process; let through, its status stands.
        cases = [(2, "full", "plain", False, (-signal.SIGINT, b"")),
                 ("poll", "full, non-blocking", "plain", False, (-signal.SIGINT, b"")),
                 (2, "full", "no signal queue", False, (-signal.SIGINT, b"")),
                 (2, "full", "signals blocked", False, (-signal.SIGINT, b"")),
                 (2, "full", "timer's signal ignored", False, (-signal.SIGINT, b"")),
                 (2, "full", "plain", True, (1, INPUT_ENDED)),
                 ("poll", "full, non-blocking", "plain", True, (1, INPUT_ENDED))]
        runs = [self.interrupt_when_blocked(on_fd, "ended", "none", stderr, parent, let_through)
                for on_fd, stderr, parent, let_through, _ in cases]
        for (on_fd, stderr, parent, let_through, ending), run in zip(cases, runs):
            with self.subTest(stderr=stderr, parent=parent, let_through=let_through):
                got = self.ended(run)
                # A drain that a loaded machine held past the deadline proves nothing: the run
                # is made again until one drains in time.
                for _ in range(10):
                    if not run[-1]:
                        break
                    run = self.interrupt_when_blocked(on_fd, "ended", "none", stderr, parent,
                                                      let_through)
                    got = self.ended(run)
                self.assertEqual(got, ending)


# rt_sigqueueinfo's number on the machines the tests run on (under qemu-user, the host's: the
# signal goes to the emulator, which hands it to the program).
RT_SIGQUEUEINFO_CALL = {"x86_64": 129, "aarch64": 138}.get(os.uname().machine)
SI_QUEUE, SI_TIMER = -1, -2  # <asm-generic/siginfo.h>

# How another process may send a signal: kill() (si_code SI_USER), sigqueue(), and
# rt_sigqueueinfo with the si_code of a POSIX timer's expiry, which the kernel lets any
# sender give.
SENDERS = {"kill": None, "sigqueue": SI_QUEUE, "forged timer expiry": SI_TIMER}


def send_signal(test, pid, signal_number, code):
    """Sends the signal to pid: by kill() where code is None, else by rt_sigqueueinfo with that
    si_code. Skips the test where this machine's number for the call is not known here."""
    if code is None:
        os.kill(pid, signal_number)
        return
    if RT_SIGQUEUEINFO_CALL is None:
        test.skipTest(f"rt_sigqueueinfo's number on {os.uname().machine} is not known here")
    import ctypes
    import struct
    info = ctypes.create_string_buffer(128)  # siginfo_t: signal, errno, code, then the union
    struct.pack_into("iii", info, 0, signal_number, 0, code)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(RT_SIGQUEUEINFO_CALL, pid, signal_number, info) != 0:
        raise OSError(ctypes.get_errno(), f"rt_sigqueueinfo to {pid}")


@posix_only("POSIX signals")
class SignalsFromOtherProcesses(DialogueCase):
    def test_the_deadline_signal_sent_by_another_process(self):
        # The program's deadline timer signals with SIGRTMIN, which anyone may send too, even
        # as the timer's own: until an interrupt has armed the timer, it means what it means to
        # any program, death by it, no report.
        for sender, code in SENDERS.items():
            with self.subTest(sender=sender):
                session = Session()
                session.expect(NAME_PROMPT)
                send_signal(self, session.process.pid, signal.SIGRTMIN, code)
                self.assertEqual(session.finish(), (NAME_PROMPT, b"", -signal.SIGRTMIN))

    def test_the_deadline_signal_that_came_ignored(self):
        # As for any program that does not handle it, it stays ignored: the run goes on.
        for sender, code in SENDERS.items():
            with self.subTest(sender=sender):
                session = Session(preexec_fn=lambda: signal.signal(signal.SIGRTMIN,
                                                                   signal.SIG_IGN))
                session.expect(NAME_PROMPT)
                # Pending once the call returns: handled before the program can read a byte.
                send_signal(self, session.process.pid, signal.SIGRTMIN, code)
                self.assertPlaysOn(session)


def pid_namespace_wrapper():
    """A command that runs a program as PID 1 of a new PID namespace, as root or in a user
    namespace of its own, or the reason why this machine has none."""
    if not shutil.which("unshare"):
        return None, "unshare is not installed"
    reason = ""
    for wrapper in [["unshare", "--pid", "--fork"],
                    ["unshare", "--user", "--map-root-user", "--pid", "--fork"]]:
        done = subprocess.run(wrapper + ["true"], capture_output=True, timeout=TIMEOUT)
        if done.returncode == 0:
            # The program dies with unshare, so that a failed case leaves nothing behind.
            return wrapper + ["--kill-child"], None
        reason = done.stderr.decode(errors="replace").strip()
    return None, f"no new PID namespace here: {reason}"


@posix_only("PID namespaces are Linux's")
class FirstProcessOfANamespace(DialogueCase):
    """As PID 1 of a PID namespace (a container's first process), where the kernel ignores a
    signal left to its default action: SIGTERM and SIGHUP still end the run."""

    def setUp(self):
        if running := program_under_test.emulator(tuple(COMMAND)):
            # qemu-user plays a guest's default action by restoring the host's and signalling
            # itself, which the kernel ignores for PID 1: the emulator then waits for ever.
            self.skipTest(f"run by {running}, which as PID 1 cannot end by a signal's default "
                          "action on the program's behalf")
        self.wrapper, reason = pid_namespace_wrapper()
        if reason:
            self.skipTest(reason)

    def started(self, ignored=()):
        """The program as PID 1, at its first prompt, with the signals ignored left ignored:
        the session, and its process id here."""
        # The signals it sends have their default here, whatever the suite inherited (under
        # nohup, SIGHUP came ignored, and the program rightly keeps it so).
        session = Session(wrapper=self.wrapper, preexec_fn=lambda: [
            signal.signal(sent, signal.SIG_IGN if sent in ignored else signal.SIG_DFL)
            for sent in [signal.SIGTERM, signal.SIGHUP]])
        self.addCleanup(session.process.kill)
        session.expect(NAME_PROMPT)
        pid = program_under_test.only_child(session.process.pid, TIMEOUT)
        with open(f"/proc/{pid}/status") as status:
            ids = re.search(r"^NSpid:\s*(.*)$", status.read(), re.M).group(1).split()
        self.assertEqual(ids[-1], "1", f"the program's process ids: {ids}")
        return session, pid

    def test_signals_from_outside(self):
        # Ended by a handler that exits with the status a shell shows for a death by the
        # signal: the kernel would not let a raise() of it end PID 1.
        for sent, ending in [(signal.SIGTERM, (NAME_PROMPT, b"", 128 + signal.SIGTERM)),
                             (signal.SIGHUP, (NAME_PROMPT, b"", 128 + signal.SIGHUP)),
                             (signal.SIGINT, (NAME_PROMPT, INTERRUPTED, 128 + signal.SIGINT))]:
            with self.subTest(signal=sent.name):
                session, pid = self.started()
                os.kill(pid, sent)
                self.assertEqual(session.finish(), ending)

    def test_signals_that_came_ignored_stay_ignored(self):
        # As `trap '' HUP` or nohup(1) leaves them: the run goes on.
        for sent in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sent.name):
                session, pid = self.started(ignored=[sent])
                # Pending once the call returns: handled before the program can read a byte.
                os.kill(pid, sent)
                self.assertPlaysOn(session)

    def test_the_deadline_signal_sent_by_another_process(self):
        # Its default action for PID 1 is none: the run goes on, and Ctrl+C still works.
        for sender, then in [(sender, then) for sender in SENDERS
                             for then in ["dialogue", "interrupt"]]:
            with self.subTest(sender=sender, then=then):
                session, pid = self.started()
                send_signal(self, pid, signal.SIGRTMIN, SENDERS[sender])
                if then == "dialogue":
                    self.assertPlaysOn(session)
                else:
                    os.kill(pid, signal.SIGINT)
                    self.assertEqual(session.finish(),
                                     (NAME_PROMPT, INTERRUPTED, 128 + signal.SIGINT))


@posix_only("a POSIX shell's redirections")
class ReadFailure(unittest.TestCase):
    def test_standard_input_that_cannot_be_read(self):
        # A read that fails is not the end of input: the report says why, in the system's words.
        for redirect, cause in [("</", b"Is a directory"), ("<&-", b"Bad file descriptor")]:
            with self.subTest(redirect=redirect):
                done = subprocess.run(["sh", "-c", f'exec "$@" {redirect}', "sh"] + COMMAND,
                                      capture_output=True, timeout=TIMEOUT)
                self.assertEqual((done.stdout, done.stderr, done.returncode),
                                 (NAME_PROMPT, b"taunt: read error: " + cause + b"\n", 1))


SECOND_PROCESS = """if True:
    import subprocess, sys
    status = subprocess.call(sys.argv[1:])
    sys.exit(128 - status if status < 0 else status)
"""


@posix_only("PID namespaces are Linux's")
class SecondProcessOfANamespace(unittest.TestCase):
    """Started by PID 1 of a PID namespace, the program is an ordinary process: only PID 1
    finds a signal left to its default action ignored."""

    def test_the_deadline_signal_sent_by_another_process(self):
        wrapper, reason = pid_namespace_wrapper()
        if reason:
            self.skipTest(reason)
        for sender, code in SENDERS.items():
            with self.subTest(sender=sender):
                # PID 1 waits for the program and exits with the status a shell shows for it.
                session = Session(wrapper=wrapper + [sys.executable, "-c", SECOND_PROCESS])
                self.addCleanup(session.process.kill)
                session.expect(NAME_PROMPT)
                first = program_under_test.only_child(session.process.pid, TIMEOUT)
                pid = program_under_test.only_child(first, TIMEOUT)
                with open(f"/proc/{pid}/status") as status:
                    ids = re.search(r"^NSpid:\s*(.*)$", status.read(), re.M).group(1).split()
                self.assertEqual(ids[-1], "2", f"the program's process ids: {ids}")
                send_signal(self, pid, signal.SIGRTMIN, code)
                self.assertEqual(session.finish(), (NAME_PROMPT, b"", 128 + signal.SIGRTMIN))


# Wine's words for ERROR_DISK_FULL, by the Windows locale it makes of the Unix one.
WINE_DISK_FULL = {"0x0409": b"Disk full", "0x0415": "Dysk pe\u0142en".encode()}


class WriteFailure(unittest.TestCase):
    def assertWriteError(self, err, status, posix_cause):
        """The cause is the system's own words; Windows words them differently."""
        if WINDOWS:
            # Words, without a control character among them.
            self.assertRegex(err, rb"^taunt: write error: [^\x00-\x20][^\x00-\x1f]*\r\n$")
            self.assertEqual(status, 1)
        else:
            self.assertEqual((err, status), (b"taunt: write error: " + posix_cause + b"\n", 1))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full on this host")
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            _, err, status = run(b"abc\n\n\n", stdout=full)
        self.assertWriteError(err, status, b"No space left on device")
        if WINDOWS:
            # Only Wine has /dev/full: ERROR_DISK_FULL in the words of the Windows that Wine
            # makes of the locale, byte for byte.
            locale = os.environ.get("TAUNT_EXPECTED_WINDOWS_LOCALE", "").split()[-1:]
            words = WINE_DISK_FULL.get("".join(locale))
            if words is not None:
                self.assertEqual(err, b"taunt: write error: " + words + b"\r\n")

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full on this host")
    def test_full_device_for_both_streams(self):
        # As `>/dev/full 2>&1`: the report is lost too, and only the status can tell.
        with open("/dev/full", "wb") as full:
            done = subprocess.run(COMMAND, input=b"abc\n\n\n", stdout=full, stderr=full,
                                  timeout=TIMEOUT)
        self.assertEqual(done.returncode, 1)

    @unittest.skipUnless(os.name == "posix", "a POSIX shell closes the descriptor")
    def test_closed_stdout(self):
        done = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh"] + COMMAND, input=b"abc\n\n\n",
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertWriteError(done.stderr, done.returncode, b"Bad file descriptor")

    @posix_only("RLIMIT_FSIZE and SIGXFSZ are POSIX's")
    def test_file_size_limit(self):
        # At a limit of 1 byte, the first write takes one byte, and only the next one fails.
        import resource
        for limit in [100, 1]:
            with self.subTest(limit=limit), tempfile.TemporaryFile() as written:
                _, err, status = run(b"abc\n\n\n", stdout=written, preexec_fn=lambda: (
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))))
                written.seek(0)
                self.assertEqual(written.read(), head(b"abc")[:limit])
                self.assertWriteError(err, status, b"File too large")

    @posix_only("strace traces Linux system calls")
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_close_that_fails(self):
        # Where the last write went into a buffer, only close() tells of the failure: the run
        # must not pass for a success. strace fails the close of descriptor 1, found in order
        # among the close() calls of a run that failed none.
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            tracing = ["strace", "-qq", "-f", "-o", trace, "-e", "trace=close"]
            subprocess.run(tracing + COMMAND, input=b"abc\n\n\n", stdout=subprocess.DEVNULL,
                           env=WITHOUT_LEAK_CHECK, check=True, timeout=TIMEOUT)
            with open(trace) as f:
                closes = re.findall(r"^\d+ +close\((\d+)\)", f.read(), re.M)
            self.assertIn("1", closes, "the program never closed its standard output")
            when = closes.index("1") + 1
            with tempfile.TemporaryFile() as written:
                done = subprocess.run(
                    tracing + ["-e", f"inject=close:error=EIO:when={when}"] + COMMAND,
                    input=b"abc\n\n\n", stdout=written, stderr=subprocess.PIPE,
                    env=WITHOUT_LEAK_CHECK, timeout=TIMEOUT)
            with open(trace) as f:
                failed = re.findall(r"^\d+ +close\((\d+)\) += -1 EIO .*\(INJECTED\)", f.read(),
                                    re.M)
        self.assertEqual(failed, ["1"], "strace was to fail the close of descriptor 1")
        self.assertWriteError(done.stderr, done.returncode, b"Input/output error")

    @posix_only("LD_PRELOAD is the dynamic loader's")
    def test_write_that_takes_nothing(self):
        # A device that takes nothing of a write, and says no more, would hold a loop that
        # counts 0 bytes as progress for ever. A shim in front of the C library plays it.
        with tempfile.TemporaryDirectory() as scratch:
            out, err, status = run(b"abc\n\n\n", env=with_shim(self, scratch, TAKES_NOTHING))
        self.assertEqual(out, b"")
        self.assertWriteError(err, status, b"No space left on device")

    @posix_only("strace traces Linux system calls")
    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_write_that_takes_nothing_traced(self):
        # The same device played by strace, which makes every write() to the file that stdout
        # is take nothing, for a static program too.
        with tempfile.TemporaryDirectory() as scratch:
            trace, written = os.path.join(scratch, "trace"), os.path.join(scratch, "out")
            with open(written, "wb") as out:
                _, err, status = run(b"abc\n\n\n", stdout=out, env=WITHOUT_LEAK_CHECK, command=[
                    "strace", "-qq", "-o", trace, "-P", written, "-e", "trace=write",
                    "-e", "inject=write:retval=0"] + COMMAND)
            with open(trace) as f:
                injected = re.findall(r"^write\(1, .*\) = 0 \(INJECTED\)$", f.read(), re.M)
            self.assertEqual(os.path.getsize(written), 0)
        self.assertTrue(injected, "strace made no write to stdout take nothing")
        self.assertWriteError(err, status, b"No space left on device")

    @posix_only("LD_PRELOAD is the dynamic loader's; O_NONBLOCK is a POSIX flag")
    def test_write_that_takes_nothing_after_one_that_would_block(self):
        # On a non-blocking stdout, a 0 from write() after an EAGAIN is still no progress, not
        # another "would block": errno is left over from the call before.
        with tempfile.TemporaryDirectory() as scratch:
            session = Session(env=with_shim(self, scratch, TAKES_NOTHING_ONCE_FULL),
                              preexec_fn=nonblocking(1))
            session.type(LONG_NAME + b"\n\n\n")
            wait_until_polling(session.process.pid)
            _, err, status = session.finish()
        self.assertWriteError(err, status, b"No space left on device")

    def test_reader_gone(self):
        session = Session()
        session.expect(nl(NAME_PROMPT))
        session.process.stdout.close()
        session.type(b"abc\n\n\n")
        _, err, status = session.finish()
        self.assertWriteError(err, status, b"Broken pipe")


def with_shim(test, scratch, source):
    """The environment that puts a shim built from C source in front of the C library, built
    in the folder scratch; skips the test where no shim can stand in front of the program."""
    if len(COMMAND) != 1 or not dynamically_linked(COMMAND[0]):
        test.skipTest("the program is not dynamically linked: no shim can stand in front")
    if not shutil.which("cc"):
        test.skipTest("no C compiler to build the shim with")
    shim = os.path.join(scratch, "shim.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, "-x", "c", "-", "-ldl"],
                   input=source.encode(), check=True, timeout=TIMEOUT * 6)
    return dict(os.environ, LD_PRELOAD=shim, ASAN_OPTIONS=os.environ.get(
        "ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


# write() to standard output takes nothing and reports no error.
TAKES_NOTHING = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>
ssize_t write(int fd, const void *data, size_t size) {
  static ssize_t (*real)(int, const void *, size_t);
  if (fd == 1) return 0;
  if (!real) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  return real(fd, data, size);
}
"""


# write() to standard output, once it has failed with EAGAIN, takes nothing and reports no
# error, leaving errno as it was.
TAKES_NOTHING_ONCE_FULL = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>
ssize_t write(int fd, const void *data, size_t size) {
  static ssize_t (*real)(int, const void *, size_t);
  static int found_full;
  if (fd == 1 && found_full) return 0;
  if (!real) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  ssize_t written = real(fd, data, size);
  if (fd == 1 && written < 0 && errno == EAGAIN) found_full = 1;
  return written;
}
"""


def dynamically_linked(path):
    """Whether an ELF program asks for a dynamic loader (has a PT_INTERP header)."""
    import struct
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:  # 64-bit ELF only
            return False
        phoff, = struct.unpack_from("<Q", header, 32)
        phentsize, phnum = struct.unpack_from("<HH", header, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return any(struct.unpack_from("<I", table, i * phentsize)[0] == 3 for i in range(phnum))


@posix_only("LD_PRELOAD is the dynamic loader's")
class NoSystemRandomness(DialogueCase):
    """Where getentropy() fails, as on a kernel before 3.17 or in a sandbox that refuses it,
    the seed comes from /dev/urandom, and without that from the clock."""

    def test_each_source_in_turn(self):
        # With the clock and the process id fixed, only /dev/urandom's bytes can make the
        # counts differ.
        with tempfile.TemporaryDirectory() as scratch:
            shimmed = with_shim(self, scratch, NO_RANDOMNESS)
            notes = os.path.join(scratch, "notes")
            for refused, seen in [
                    ("getentropy", ["getentropy refused", "/dev/urandom opened"]),
                    ("getentropy fixed-clock",
                     ["getentropy refused", "/dev/urandom opened"]),
                    ("getentropy /dev/urandom", ["getentropy refused", "/dev/urandom refused"])]:
                with self.subTest(refused=refused):
                    counts = set()
                    for _ in range(6):
                        open(notes, "w").close()
                        env = dict(shimmed, TAUNT_TEST_REFUSE=refused, TAUNT_TEST_NOTES=notes)
                        out, err, status = run(b"x\n\n\n", env=env)
                        self.assertEqual((err, status), (b"", 0))
                        self.assertWholeDialogue(out, b"x")
                        with open(notes) as f:
                            self.assertEqual(f.read().splitlines(), seen)
                        counts.add(count_of(out))
                    self.assertGreater(len(counts), 1, f"six runs all wrote {counts} lines")


    def test_every_source_refused(self):
        with tempfile.TemporaryDirectory() as scratch:
            notes = os.path.join(scratch, "notes")
            open(notes, "w").close()
            env = dict(with_shim(self, scratch, NO_RANDOMNESS), TAUNT_TEST_NOTES=notes,
                       TAUNT_TEST_REFUSE="getentropy /dev/urandom clock")
            out, err, status = run(b"x\n\n\n", env=env)
            with open(notes) as f:
                seen = f.read().splitlines()
        self.assertEqual((out, err, status),
                         (b"", b"taunt: no system randomness: Operation not permitted\n", 1))
        self.assertEqual(seen, ["getentropy refused", "/dev/urandom refused", "clock refused"])

# getentropy() fails as a kernel without getrandom answers it, and so does open() of
# /dev/urandom if TAUNT_TEST_REFUSE names it; each call is noted in the file TAUNT_TEST_NOTES.
# Where TAUNT_TEST_REFUSE names the clock, clock_gettime() of CLOCK_REALTIME fails as a
# sandbox refuses it; with fixed-clock, it gives one time always and getpid() one id.
NO_RANDOMNESS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int (*real_open)(const char *, int, ...);

static void note(const char *what) {
  if (!real_open) real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  int fd = real_open(getenv("TAUNT_TEST_NOTES"), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0) {}
  close(fd);
}

int getentropy(void *buffer, size_t size) {
  (void)buffer, (void)size;
  note("getentropy refused");
  errno = ENOSYS;
  return -1;
}

static int opened(const char *path, int flags, mode_t mode) {
  if (!real_open) real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  if (strcmp(path, "/dev/urandom") != 0) return real_open(path, flags, mode);
  if (strstr(getenv("TAUNT_TEST_REFUSE"), "/dev/urandom")) {
    note("/dev/urandom refused");
    errno = ENOENT;
    return -1;
  }
  note("/dev/urandom opened");
  return real_open(path, flags, mode);
}

static mode_t mode_of(int flags, va_list more) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
}

int clock_gettime(clockid_t clock, struct timespec *now) {
  static int (*real)(clockid_t, struct timespec *);
  if (clock == CLOCK_REALTIME && strstr(getenv("TAUNT_TEST_REFUSE"), "fixed-clock")) {
    now->tv_sec = 1700000000;
    now->tv_nsec = 0;
    return 0;
  }
  if (clock == CLOCK_REALTIME && strstr(getenv("TAUNT_TEST_REFUSE"), "clock")) {
    note("clock refused");
    errno = EPERM;
    return -1;
  }
  if (!real) real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  return real(clock, now);
}

pid_t getpid(void) {
  static pid_t (*real)(void);
  if (strstr(getenv("TAUNT_TEST_REFUSE"), "fixed-clock")) return 4242;
  if (!real) real = (pid_t (*)(void))dlsym(RTLD_NEXT, "getpid");
  return real();
}

int open(const char *path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = mode_of(flags, more);
  va_end(more);
  return opened(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  mode_t mode = mode_of(flags, more);
  va_end(more);
  return opened(path, flags, mode);
}
"""


# LeakSanitizer cannot run under ptrace; the calls are what is counted under strace.
WITHOUT_LEAK_CHECK = dict(os.environ,
                          ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def traced_program(tracer):
    """The process that strace runs: its one child once that has started the program, not a
    child that strace starts first to try what ptrace can do."""
    deadline = time.monotonic() + TIMEOUT
    own = os.readlink(f"/proc/{tracer}/exe")
    while time.monotonic() < deadline:
        child = program_under_test.only_child(tracer, TIMEOUT)
        try:
            if os.readlink(f"/proc/{child}/exe") != own:
                return child
        except OSError:
            pass  # gone meanwhile
        time.sleep(0.001)
    raise AssertionError(f"strace ({tracer}) never started the program")


@posix_only("strace traces Linux system calls")
@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class SystemCalls(unittest.TestCase):
    def test_waiting_does_not_spin(self):
        # Each EAGAIN from a non-blocking stream (the call would block) must be followed by a
        # wait in poll(), not by the same call again at once.
        for fd in [0, 1]:
            with self.subTest(waiting_on=fd), tempfile.TemporaryDirectory() as scratch:
                trace = os.path.join(scratch, "trace")
                session = Session(wrapper=["strace", "-qq", "-e", "trace=read,write,poll,ppoll",
                                           "-o", trace],
                                  env=WITHOUT_LEAK_CHECK, preexec_fn=nonblocking(fd))
                # Typed only once the program waits, so that it finds the stream not ready.
                traced = traced_program(session.process.pid)
                if fd == 0:
                    session.expect(NAME_PROMPT)
                    wait_until_polling(traced)
                    session.type(b"abc\n\n\n")
                else:
                    session.type(LONG_NAME + b"\n\n\n")
                    wait_until_polling(traced)
                _, err, status = session.finish()
                self.assertEqual((err, status), (b"", 0))
                with open(trace) as f:
                    calls = re.findall(r"^(?:read\(0,|write\(1,|p?poll\().*$", f.read(), re.M)
                self.assertTrue(any("= -1 EAGAIN" in call for call in calls),
                                "never found the stream not ready:\n" + "\n".join(calls))
                spun = [pair for pair in zip(calls, calls[1:])
                        if "= -1 EAGAIN" in pair[0] and "poll(" not in pair[1]]
                if spun:
                    self.fail(f"{len(spun)} times tried again without waiting, first:\n"
                              + "\n".join(spun[0]))

    def test_random_source_opened_with_standard_input_closed(self):
        # Where getrandom() fails and standard input is closed, /dev/urandom opens as
        # descriptor 0, and must be closed again: the name is read from standard input, which
        # is closed, never from the random source. strace fails getrandom(), so that this runs
        # for a static program too.
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            done = subprocess.run(
                ["strace", "-qq", "-f", "-o", trace, "-e", "trace=getrandom,openat,close",
                 "-e", "inject=getrandom:error=ENOSYS", "sh", "-c", 'exec "$@" <&-', "sh"] +
                COMMAND, capture_output=True, env=WITHOUT_LEAK_CHECK, timeout=TIMEOUT)
            with open(trace) as f:
                calls = f.read()
        self.assertRegex(calls, r"getrandom\(.*, 4, 0\) += -1 ENOSYS .*\(INJECTED\)")
        self.assertRegex(calls, r'openat\(AT_FDCWD, "/dev/urandom", [^)]*\) = 0\n')
        self.assertEqual((done.stdout, done.stderr, done.returncode),
                         (NAME_PROMPT, b"taunt: read error: Bad file descriptor\n", 1))

    def test_output_and_input_are_buffered(self):
        with tempfile.TemporaryDirectory() as scratch:
            trace, written = os.path.join(scratch, "trace"), os.path.join(scratch, "out")
            with open(written, "wb") as out:
                subprocess.run(["strace", "-qq", "-e", "trace=read,write", "-o", trace] + COMMAND,
                               input=b"abc\n\n\n", stdout=out, env=WITHOUT_LEAK_CHECK,
                               check=True, timeout=TIMEOUT)
            size = os.path.getsize(written)
            with open(trace) as calls:
                text = calls.read()
        writes = len(re.findall(r"^write\(1,", text, re.M))
        reads = len(re.findall(r"^read\(0,", text, re.M))
        self.assertLessEqual(writes, 4 + size // 4096, text)
        self.assertLessEqual(reads, 3, text)


if __name__ == "__main__":
    program_under_test.run_tests(__doc__, globals())
