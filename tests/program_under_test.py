"""The command line that both black-box test files take: which program, for which platform."""

import sys
import unittest


def run_tests(usage, configure):
    """Parses [--platform posix|windows] [unittest options] -- COMMAND..., passes the
    command and whether it is the Windows build to configure, then runs the tests."""
    if "--" not in sys.argv:
        sys.exit(usage)
    split = sys.argv.index("--")
    options, command = sys.argv[1:split], sys.argv[split + 1:]
    windows = False
    if "--platform" in options:
        at = options.index("--platform")
        windows = options[at + 1] == "windows"
        del options[at:at + 2]
    configure(command, windows)
    unittest.main(argv=[sys.argv[0]] + options, verbosity=2)
