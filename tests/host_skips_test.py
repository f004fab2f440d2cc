"""What tests/host_skips.py lets each host skip, read from the files that the suites and CTest
write: a skip passes only on the host that names it, with its reason."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import host_skips  # noqa: E402

# As CTest 3.25 writes a test that exited with its SKIP_RETURN_CODE, and one that ran.
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Win32-gmake" tests="2" failures="0" disabled="0" skipped="1">
	<testcase name="unit" classname="unit" time="1.9" status="run">
		<system-out>[  PASSED  ] 43 tests.</system-out>
	</testcase>
	<testcase name="{name}" classname="{name}" time="0.2" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIPPED {name} run 1: whatever it says</system-out>
	</testcase>
</testsuite>
"""
QEMU_PID_1 = ("run by /usr/bin/qemu-aarch64, which as PID 1 cannot end by a signal's default "
              "action on the program's behalf")
NO_NAMESPACE = "no new PID namespace here: unshare: unshare failed: Operation not permitted"
OTHER_WINDOWS = ('made for a Windows with code pages and locale "1250 852 0x0415", and this one '
                 'has "1252 437 0x0409"')


def record(program, suite, name, outcome, *reasons, where=None):
    written = {"suite": suite, "command": ["python3", f"{suite}_test.py", "--", program],
               "tests": [{"name": name, "outcome": outcome,
                          "skips": [{"part": "", "reason": reason} for reason in reasons]}]}
    if where:
        written["where"] = where
    return written


class RulesTest(unittest.TestCase):
    def refused(self, host, folder, content):
        """The skips that host_skips refuses on host in one file, folder/junit.xml for
        JUnit text, else a record."""
        with tempfile.TemporaryDirectory() as scratch:
            path = Path(scratch, folder)
            path.mkdir()
            if isinstance(content, str):
                (path / "junit.xml").write_text(content, encoding="utf-8")
                given = path / "junit.xml"
            else:
                (path / "suite.json").write_text(json.dumps(content), encoding="utf-8")
                given = path
            refused, count = host_skips.check(host, [str(given)])
            self.assertGreater(count, 0)
            return len(refused)

    def test_rules(self):
        interrupt = "Interrupt.test_one_report_when_input_ends_as_the_interrupt_comes"
        pid_1 = "FirstProcessOfANamespace.test_signals_from_outside"
        shimmed = "WriteFailure.test_write_that_takes_nothing"
        shim = "the program is not dynamically linked: no shim can stand in front"
        cases = [
            # what, host, folder, content, skips refused
            ("Wine's Ctrl+Break in the Windows build", "linux-x86-64", "windows-x86",
             JUNIT.format(name="driver_ctrl_break"), 0),
            ("a whole suite skipped in a native build", "linux-x86-64", "dev",
             JUNIT.format(name="console"), 1),
            ("a PID 1 case under qemu in the cross build", "linux-x86-64", "x",
             record("/w/build/linux-aarch64/taunt", "blackbox", pid_1, "skipped", QEMU_PID_1),
             0),
            ("the same from a checkout within another's build tree", "linux-x86-64", "x",
             record("/w/build/fresh/build/linux-aarch64/taunt", "blackbox", pid_1, "skipped",
                    QEMU_PID_1), 0),
            ("a PID 1 case under qemu on the ARM runner", "linux-arm64", "x",
             record("/w/build/linux-aarch64/taunt", "blackbox", pid_1, "skipped", QEMU_PID_1),
             1),
            ("the interrupt race under qemu on the ARM runner", "linux-arm64", "x",
             record("/usr/games/taunt", "blackbox", interrupt, "skipped",
                    "run by /usr/bin/qemu-aarch64: /proc shows the emulator's own handlers"), 1),
            ("no PID namespace in the native build", "linux-x86-64", "x",
             record("/w/build/dev/taunt", "blackbox", pid_1, "partly skipped", NO_NAMESPACE),
             1),
            ("no PID namespace on the ARM runner", "linux-arm64", "x",
             record("/usr/games/taunt", "blackbox", pid_1, "skipped", NO_NAMESPACE), 1),
            ("no shim for the static program", "linux-arm64", "x",
             record("portable/taunt-1.0.0-Linux-aarch64/bin/taunt", "blackbox", shimmed,
                    "skipped", shim), 0),
            ("no shim for the installed program", "linux-arm64", "x",
             record("/usr/games/taunt", "blackbox", shimmed, "skipped", shim), 1),
            ("a Polish case on a US runner", "windows", "x",
             record("", "windows_cases", "driver_polish_name_pl", "skipped", OTHER_WINDOWS,
                    where="windows"), 0),
            ("a US case on a runner of another locale", "windows", "x",
             record("", "windows_cases", "driver_polish_name", "skipped",
                    OTHER_WINDOWS.replace("1250 852 0x0415", "1252 437 0x0409"),
                    where="windows"), 1),
            ("a Polish case that skipped itself", "windows", "x",
             record("", "windows_cases", "driver_polish_name_pl", "skipped",
                    "status 77, the case's own for a skip", where="windows"), 1),
            ("typed Ctrl+C runs at conhost", "windows", "x",
             record("", "windows_cases", "driver_ctrl_c_at_prompts", "partly skipped",
                    "a Ctrl+C key record written with WriteConsoleInputW raised no "
                    "CTRL_C_EVENT in the driver", where="windows"), 0),
            ("typed Ctrl+C behind the pseudo console", "windows", "x",
             record("", "windows_cases", "driver_ctrl_c_at_prompts_pty", "partly skipped",
                    "a Ctrl+C key record written with WriteConsoleInputW raised no "
                    "CTRL_C_EVENT in the driver", where="windows"), 1),
            ("a lone surrogate typed behind the pseudo console", "windows", "x",
             record("", "windows_cases", "driver_ctrl_z_pty", "partly skipped",
                    "half a surrogate pair has no UTF-8 form: it cannot be typed at a pseudo "
                    "console", where="windows"), 0),
            ("a lone surrogate typed at the classic console", "windows", "x",
             record("", "windows_cases", "driver_ctrl_z", "partly skipped",
                    "half a surrogate pair has no UTF-8 form", where="windows"), 1),
            ("Ctrl+Break on Windows itself", "windows", "x",
             record("", "windows_cases", "driver_ctrl_break", "skipped",
                    "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) fails with error 6",
                    where="windows"), 1),
        ]
        for what, host, folder, content, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.refused(host, folder, content), expected, what)

    def test_nothing_to_read(self):
        with tempfile.TemporaryDirectory() as scratch:
            for given in (Path(scratch), Path(scratch, "missing")):
                with self.subTest(given=given.name), self.assertRaises(SystemExit):
                    host_skips.check("linux-arm64", [str(given)])
            Path(scratch, "empty.json").write_text(json.dumps(
                {"suite": "blackbox", "command": ["x"], "tests": []}), encoding="utf-8")
            with self.assertRaises(SystemExit):
                host_skips.check("linux-arm64", [scratch])


if __name__ == "__main__":
    unittest.main(verbosity=2)
