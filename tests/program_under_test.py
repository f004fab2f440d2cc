"""The command line that both black-box test files take: which program, for which platform."""

import functools
import os
import shutil
import signal
import subprocess
import sys
import time

import test_results

SKIPPED = 77


@functools.cache
def emulator(command):
    """The executable that runs the program when it is not the program's own, as under qemu
    (CTest puts CMAKE_CROSSCOMPILING_EMULATOR in front of the command, binfmt_misc in front
    of the program): /proc then shows that process. None when the program runs itself."""
    command = tuple(command)
    program = shutil.which(command[-1]) or command[-1]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) as process:
        running = os.readlink(f"/proc/{process.pid}/exe")  # it waits for the name meanwhile
        process.stdin.close()
    return None if os.path.samefile(running, program) else running


def only_child(pid, timeout):
    """The one process that pid started, once it has (Linux's /proc)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        if len(children) == 1:
            return int(children[0])
        time.sleep(0.01)
    raise AssertionError(f"process {pid} never had one child, it has {children}")


def run_tests(usage, settings):
    """Parses [--platform posix|windows] [--failing-allocation PROGRAM] [unittest options]
    -- COMMAND..., sets COMMAND, WINDOWS, FAILING_ALLOCATION (the command with PROGRAM, the
    program built to fail an allocation on request, in place of the program, or None) in
    settings (the test file's globals), then runs the tests. Exits with SKIPPED if every test
    was skipped."""
    if "--" not in sys.argv:
        sys.exit(usage)
    split = sys.argv.index("--")
    options, command = sys.argv[1:split], sys.argv[split + 1:]
    windows = False
    if "--platform" in options:
        at = options.index("--platform")
        windows = options[at + 1] == "windows"
        del options[at:at + 2]
    failing = None
    if "--failing-allocation" in options:
        at = options.index("--failing-allocation")
        failing = command[:-1] + [options[at + 1]]
        del options[at:at + 2]
    settings["COMMAND"], settings["WINDOWS"] = command, windows
    settings["FAILING_ALLOCATION"] = failing
    # Started with SIGINT ignored (a background job of a shell without job control), the
    # suite would hand that on to every program it runs. A caught signal is reset to its
    # default by exec, so with it caught here every case starts its program with the default;
    # a case that wants it ignored says so itself.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    result = test_results.run([sys.argv[0]] + options, command)
    if not result.wasSuccessful():
        sys.exit(1)
    # A test skipped in several subtests is one skipped test.
    skipped = {getattr(test, "test_case", test).id() for test, _ in result.skipped}
    if len(skipped) == result.testsRun:
        # The status CTest takes for "skipped", so that a suite that ran nothing does not
        # pass for one that did.
        print(f"all {result.testsRun} tests skipped", file=sys.stderr)
        sys.exit(SKIPPED)
