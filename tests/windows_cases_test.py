"""How tests/windows_cases.py carries CTest's tests to Windows: what it keeps of a command, a
folder and an environment, what it leaves out as Wine's, and what it refuses to guess."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import windows_cases  # noqa: E402

BUILD = "/src/build/windows-x86"
SOURCE = "/src"


def test(command, **properties):
    return {"name": "case", "command": command,
            "properties": [{"name": name, "value": value} for name, value in properties.items()]}


class CarriedTest(unittest.TestCase):
    def test_commands(self):
        driver = f"{BUILD}/tests/console_driver.exe"
        cases = [
            ("behind Wine",
             ["/usr/bin/wine", driver, "taunt.exe", "ctrl_z", "pty"],
             ["{emulator}", "{build}/tests/console_driver.exe", "taunt.exe", "ctrl_z", "pty"]),
            ("behind a wrapper that readies a prefix, then Wine",
             ["/usr/bin/sh", f"{SOURCE}/tests/with_prefix.sh", "/usr/bin/wine", driver, "x"],
             ["{emulator}", "{build}/tests/console_driver.exe", "x"]),
            ("a Windows host's own build, no emulator",
             [driver, "taunt.exe", "polish_name"],
             ["{build}/tests/console_driver.exe", "taunt.exe", "polish_name"]),
            ("a Python test that reads the program",
             ["/usr/bin/python3", f"{SOURCE}/tests/windows_executable_test.py", "--version",
              "1.0.0", "--", f"{BUILD}/taunt.exe"],
             ["{python}", "{source}/tests/windows_executable_test.py", "--version", "1.0.0",
              "--", "{build}/taunt.exe"]),
            ("a Python test that runs the program behind Wine",
             ["/opt/python3.11", f"{SOURCE}/tests/blackbox_test.py", "--failing-allocation",
              f"{BUILD}/tests/failing.exe", "--", "/usr/bin/wine", f"{BUILD}/taunt.exe"],
             ["{python}", "{source}/tests/blackbox_test.py", "--failing-allocation",
              "{build}/tests/failing.exe", "--", "{emulator}", "{build}/taunt.exe"]),
            ("no Windows program",
             ["/usr/bin/python3", f"{SOURCE}/tools/make_icon.py", "--check"], None),
        ]
        for what, command, expected in cases:
            with self.subTest(what):
                case = windows_cases.case_of(test(command), BUILD, SOURCE)
                self.assertEqual(case and case["command"], expected, command)

    def test_folder_and_environment(self):
        case = windows_cases.case_of(test(
            ["/usr/bin/wine", f"{BUILD}/tests/console_driver.exe", "taunt.exe", "nowait_input"],
            WORKING_DIRECTORY=BUILD, SKIP_RETURN_CODE=77, TIMEOUT=300.0,
            ENVIRONMENT=["WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "LANG=pl_PL.UTF-8",
                         "TAUNT_EXPECTED_WINDOWS_LOCALE=1250 852 0x0415", "WINEPREFIX=/p"],
            ENVIRONMENT_MODIFICATION=["WINEPREFIX=set:/q", "WINEDLLPATH=path_list_prepend:/d",
                                      "EXTRA=set:a=b", "GONE=unset:",
                                      "LANG=reset:"],
            DEPENDS=["wine_start"], FIXTURES_REQUIRED=["wine"], RESOURCE_GROUPS=["wine:1"]),
            BUILD, SOURCE)
        self.assertEqual(case["folder"], "{build}")
        self.assertEqual(case["environment"],
                         {"TAUNT_EXPECTED_WINDOWS_LOCALE": "1250 852 0x0415", "EXTRA": "a=b",
                          "GONE": None})
        self.assertEqual((case["skip_status"], case["timeout"]), (77, 300.0))

    def test_refused(self):
        driver = f"{BUILD}/tests/console_driver.exe"
        cases = [
            ("a Windows program within a shell's script",
             test(["/usr/bin/sh", "-c", f"wine {driver} taunt.exe ctrl_z"])),
            ("a file outside both trees after the emulator",
             test(["/usr/bin/wine", driver, "/usr/share/name.txt"])),
            ("a folder outside both trees",
             test(["/usr/bin/wine", driver], WORKING_DIRECTORY="/tmp")),
            ("a property that decides the outcome",
             test(["/usr/bin/wine", driver], WILL_FAIL=True)),
            ("an environment change that is not carried",
             test(["/usr/bin/wine", driver],
                  ENVIRONMENT_MODIFICATION=["PATH=path_list_append:x"])),
        ]
        for what, refused in cases:
            with self.subTest(what):
                with self.assertRaises(windows_cases.Unusable):
                    windows_cases.case_of(refused, BUILD, SOURCE)


class OutcomeTest(unittest.TestCase):
    """What a run makes of a case's status, of the skips the driver wrote, and of the Windows
    it was made for."""

    def test_outcomes(self):
        us, pl = "1252 437 0x0409", "1250 852 0x0415"
        partly = ("run 2", "this console cannot")
        cases = [
            # status, skip the case writes as the driver does, made for, must run; outcome
            (0, None, us, False, "passed"),
            (77, None, us, False, "skipped"),
            (77, None, us, True, "failed"),
            (1, None, us, False, "failed"),
            (0, partly, us, False, "partly skipped"),
            (0, partly, us, True, "failed"),
            (0, None, pl, False, "skipped"),  # never started: made for another Windows
            (0, None, pl, True, "failed"),  # which is no excuse for one that must run
            (1, None, None, False, "failed"),
        ]
        for status, skip, made_for, must_run, expected in cases:
            with self.subTest(status=status, skip=skip, made_for=made_for, must_run=must_run):
                writes = "" if skip is None else (
                    "open(os.environ['TAUNT_DRIVER_SKIPS'], 'a').write("
                    f"{chr(9).join(skip)!r} + chr(10)); ")
                case = {"name": "case", "folder": "{source}",
                        "command": ["{python}", "-c",
                                    f"import os; {writes}raise SystemExit({status})"],
                        "environment": {} if made_for is None else
                        {"TAUNT_EXPECTED_WINDOWS_LOCALE": made_for},
                        "skip_status": 77, "timeout": 60}
                outcome, skips = windows_cases.run_case(case, Path(BUILD), [], us, must_run)
                self.assertEqual(outcome, expected)
                if skip is not None:
                    self.assertEqual(skips, [skip])
                if made_for == pl:
                    self.assertIn(pl, skips[0][1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
