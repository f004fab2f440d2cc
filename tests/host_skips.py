"""Which skips each host of the forge workflow may show, and the check that a run there showed
no other: a case that should run on a host and skipped, wholly or in part, fails its job.

Usage:
  host_skips.py HOST RESULTS...
      RESULTS: the files that tests/test_results.py and windows_cases.py --results write
      (JSON), folders of them, and CTest's JUnit files (--output-junit, *.xml; the test
      preset is the name of the folder that holds one). Every skip in them must be one that
      HOST names below, with its reason.
      Status: 0 when so, 1 when a skip is not allowed or a file holds no test.

Each skip is named "WHERE SUITE TEST": WHERE the test preset for a program in a build tree,
else the program as the suite was given it; SUITE blackbox, console, windows_cases or ctest.
Python's standard library only, so that a bare Windows with Python runs it.
"""

import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SHIM = "the program is not dynamically linked: no shim can stand in front"
SHIMMED = (r"(WriteFailure\.test_write_that_takes_nothing(_after_one_that_would_block)?|"
           r"NoSystemRandomness\.test_(each_source_in_turn|every_source_refused)|"
           r"InterruptAfterTheEnd\.test_interrupt_as_the_program_exits)$")
QEMU = r"run by \S*qemu-aarch64\b"
UNDER_QEMU = (r"(Interrupt\.test_one_report_when_input_ends_as_the_interrupt_comes|"
              r"FirstProcessOfANamespace\.test_\w+)$")
# What the Windows build has no part of, as the black-box and tmux suites say it.
NOT_WINDOWS = ("(LD_PRELOAD is the dynamic loader's|O_NONBLOCK is a POSIX flag|PID namespaces "
               "are Linux's|POSIX pipes and signals|POSIX signal dispositions|POSIX signals|"
               "RLIMIT_FSIZE and SIGXFSZ are POSIX's|a POSIX shell's redirections|a Unix "
               "terminal's device|Wine started from a Unix shell tells nothing|a POSIX "
               "signal|strace traces Linux system calls|/dev/tty is a Unix "
               "terminal's|Ctrl\\+D hands a line over at a Unix terminal|Wine's console does "
               "not pass Ctrl\\+Z|Wine's console echoes no \\^C)")

# Per host: (skip's name, its reason, why the host may skip it), regular expressions that
# must match from the start.
ALLOWED = {
    # The static program of the .tar.gz and the installed program of the .deb, natively on
    # a 64-bit ARM runner: only what the static linking itself rules out.
    "linux-arm64": [
        (r"\S*/bin/taunt blackbox " + SHIMMED, SHIM,
         "no shim can stand in front of a C library linked into the program"),
    ],
    # tests/check in the x86-64 container: what Windows has not, what Wine and qemu cannot do
    # (the Windows and ARM jobs run those instead), and in the release check what the
    # packaged programs rule out. Nothing of the native builds (dev, asan, clang).
    "linux-x86-64": [
        (r"windows-x86 ctest driver_ctrl_break(_pl)?$", "SKIP_RETURN_CODE=77",
         "Wine has no Ctrl+Break"),
        (r"windows-x86 (blackbox|console) \S+$", NOT_WINDOWS,
         "what Windows has not, and what Wine's console does not pass on"),
        (r"(linux-aarch64|/\S*arm64\S*) blackbox " + UNDER_QEMU, QEMU,
         "qemu-user's own signal handlers, and qemu-user as PID 1"),
        (r"linux-aarch64 console AtTheConsole\.test_a_stream_reopened_as_dev_tty$", QEMU,
         "qemu-user answers ENOSYS to TIOCGDEV"),
        (r"(linux-aarch64|/\S*(/bin/taunt|arm64/usr/games/taunt)) blackbox " + SHIMMED, SHIM,
         "no shim stands in front of a static program, nor of one behind qemu"),
        (r"web web (Phone\.test_touch|NarrowLine\.test_tap_\w+)$",
         "webkit: WebKitWebDriver has no touch input",
         "WebKitWebDriver's pointer actions are the mouse's; Chromium and Firefox tap"),
        (r"/\S+ blackbox AllocationFailure\.test_each_allocation_failing_in_turn$",
         "no --failing-allocation program given",
         "the release check runs the packaged programs, which fail no allocation on request"),
    ],
    # windows_cases.py on a hosted Windows runner, which is US English.
    "windows": [
        (r"windows windows_cases \w+_pl$", "made for a Windows with code pages and locale "
         "\"1250 852 0x0415\"", "GitHub's runners are US English; the code pages follow the "
         "system locale, which takes a restart"),
        (r"windows windows_cases driver_(ctrl_c_at_prompts|ignored_ctrl_c|console_modes)"
         r"(_pl)?$", "a Ctrl\\+C key record written with WriteConsoleInputW raised "
         "no CTRL_C_EVENT", "where conhost stores a typed Ctrl+C as a plain ^C"),
        (r"windows windows_cases driver_ctrl_z_pty(_pl)?$", "half a surrogate pair has no "
         "UTF-8 form", "a pseudo console is typed at in UTF-8, which has no lone surrogate"),
    ],
}


def where(command):
    """The test preset whose build tree holds the program, else the program as given."""
    program = command[-1] if command else "?"
    # The last build/ in the path: the checkout itself may lie in another's build tree.
    found = re.findall(r"(?<![^/])build/([^/]+)/", program)
    return found[-1] if found else program


def from_record(path):
    """(name, outcome, [(part, reason)]) of each test in a file that test_results.py wrote."""
    record = json.loads(path.read_text(encoding="utf-8"))
    at = record.get("where") or where(record["command"])
    for test in record["tests"]:
        yield (f"{at} {record['suite']} {test['name']}", test["outcome"],
               [(skip["part"], skip["reason"]) for skip in test["skips"]])


def from_junit(path):
    """The same of CTest's JUnit file, whose skipped tests have status notrun or disabled."""
    preset = path.resolve().parent.name
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        status = case.get("status")
        if status in ("notrun", "disabled") or skipped is not None:
            reason = skipped.get("message", "") if skipped is not None else status
            yield f"{preset} ctest {case.get('name')}", "skipped", [("", reason)]
        else:
            yield f"{preset} ctest {case.get('name')}", "failed" if case.find(
                "failure") is not None else "passed", []


def results(paths):
    for given in paths:
        path = Path(given)
        if not path.exists():
            raise SystemExit(f"host_skips.py: no {path}: the suites wrote no results there")
        files = sorted(path.glob("*.json")) + sorted(path.glob("*.xml")) if path.is_dir() \
            else [path]
        if not files:
            raise SystemExit(f"host_skips.py: {path} holds no results")
        for file in files:
            tests = list(from_junit(file) if file.suffix == ".xml" else from_record(file))
            if not tests:
                raise SystemExit(f"host_skips.py: {file} holds no test")
            yield file, tests


def allowed(rules, name, reason):
    for pattern, why, _ in rules:
        if re.match(pattern, name) and re.match(why, reason):
            return True
    return False


def check(host, paths):
    """The skips not allowed on host, as lines to print; and the count of tests read."""
    rules = ALLOWED[host]
    refused, count = [], 0
    for file, tests in results(paths):
        for name, outcome, skips in tests:
            count += 1
            for part, reason in skips:
                if not allowed(rules, name, reason):
                    refused.append(f"{file}: {name}{f' [{part}]' if part else ''}: {outcome}, "
                                   f"\"{reason}\"")
    return refused, count


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ALLOWED:
        raise SystemExit(__doc__ + f"\nHOST: one of {', '.join(ALLOWED)}")
    refused, count = check(sys.argv[1], sys.argv[2:])
    for line in refused:
        print(f"not allowed on {sys.argv[1]}: {line}")
    print(f"host_skips.py: {count} tests read, {len(refused)} skips not allowed on "
          f"{sys.argv[1]}")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
