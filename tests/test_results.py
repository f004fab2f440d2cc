"""Each test's outcome and skip reasons, kept as JSON so that a host can check which cases
it ran without reading unittest's report.

Where the environment names a folder in TAUNT_TEST_RESULTS, a suite run through run() writes
one file there: {"suite", "command", "tests": [{"name", "outcome", "skips"}]}, outcome one of
passed, failed, skipped (every part of the test skipped) and partly skipped (some subtests
skipped), skips a list of {"part", "reason"}. tests/host_skips.py reads them. A suite of
its own calls main() where it would call unittest.main().
"""

import json
import os
import sys
import unittest
from pathlib import Path

FOLDER = "TAUNT_TEST_RESULTS"


class RecordingResult(unittest.TextTestResult):
    """unittest's report, and beside it each test's outcome and the reasons of its skips."""

    def __init__(self, *arguments, **keywords):
        super().__init__(*arguments, **keywords)
        self.record = {}

    def entry(self, test):
        test = getattr(test, "test_case", test)  # a subtest counts for its test
        name = test.id().removeprefix("__main__.")
        return self.record.setdefault(name, {"name": name, "failed": False, "parts_ran": False,
                                             "skips": []})

    def addSuccess(self, test):
        super().addSuccess(test)
        self.entry(test)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.entry(test)["failed"] = True

    def addError(self, test, err):
        super().addError(test, err)
        self.entry(test)["failed"] = True

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        part = test._subDescription() if hasattr(test, "test_case") else ""
        self.entry(test)["skips"].append({"part": part, "reason": reason})

    def addSubTest(self, test, subtest, err):
        # Called for each subtest that passed (err None) or failed; a skipped one goes to
        # addSkip, and the test then still ends in addSuccess.
        super().addSubTest(test, subtest, err)
        entry = self.entry(test)
        if err is None:
            entry["parts_ran"] = True
        else:
            entry["failed"] = True

    def tests(self):
        for entry in self.record.values():
            if entry["failed"]:
                outcome = "failed"
            elif not entry["skips"]:
                outcome = "passed"
            else:
                partial = entry["parts_ran"] and all(skip["part"] for skip in entry["skips"])
                outcome = "partly skipped" if partial else "skipped"
            yield {"name": entry["name"], "outcome": outcome, "skips": entry["skips"]}


def run(argv, command):
    """unittest.main with argv, recording outcomes where TAUNT_TEST_RESULTS asks; the result."""
    runner = unittest.TextTestRunner(verbosity=2, resultclass=RecordingResult)
    result = unittest.main(argv=argv, testRunner=runner, exit=False).result
    if folder := os.environ.get(FOLDER):
        suite = Path(sys.argv[0]).stem.removesuffix("_test")
        written = {"suite": suite, "command": list(command), "tests": list(result.tests())}
        path = Path(folder, f"{suite}-{os.getpid()}.json")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(written, indent=1) + "\n", encoding="utf-8")
    return result


def main(argv, command=()):
    """In place of unittest.main(argv=argv, verbosity=2) for a suite of its own: runs the
    tests, records them as run() does, and exits 0 when they passed, 1 otherwise."""
    sys.exit(0 if run(argv, command).wasSuccessful() else 1)
