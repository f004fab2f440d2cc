"""The Windows build's tests as Windows itself runs them, taken from the build's own test list.

Usage:
  windows_cases.py list [--ctest CTEST] BUILD_DIR
      Prints, as JSON, each test of the Windows build in BUILD_DIR that runs a Windows
      program, with its command line, folder and environment for Windows: the emulator in
      front of the program and Wine's own variables (WINE*) left out, paths in the build and
      source trees written as {build}/... and {source}/..., and {emulator} where the
      emulator stood. Fails on a test that runs a
      Windows program in a way it cannot turn into that.
  windows_cases.py run [--ctest CTEST] [--emulator COMMAND] [-R REGEX] [-E REGEX]
                       [--must-run REGEX] [--results FILE] CASES BUILD_DIR
      Runs the cases of CASES (a file that list wrote, or a build tree to list) whose names
      match -R and not -E, with {build} as BUILD_DIR and {source} as this tree. A case made for
      a Windows with other code pages or locale (its TAUNT_EXPECTED_WINDOWS_LOCALE) is
      skipped; this Windows' own come from the system, or under an emulator from
      TAUNT_EXPECTED_WINDOWS_LOCALE as the runner sets it.
      --emulator puts COMMAND (split at spaces) where the emulator stood, to run the cases
      through this script under Wine. A case named by --must-run fails unless it runs
      wholly: when it skips itself, skips some of its runs (the console driver writes each
      skip to the file TAUNT_DRIVER_SKIPS names) or was made for another Windows.
      --results FILE writes each case's outcome and skips there, as tests/test_results.py
      does, for tests/host_skips.py.
      Status: 0 when none failed, 77 when every case was skipped, 1 otherwise.

Python's standard library only, so that a bare Windows with Python runs it.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PurePosixPath

SOURCE = Path(__file__).resolve().parent.parent
SKIPPED = 77
# The test properties carried to Windows, and those that only order or group CTest's runs.
HANDLED = {"ENVIRONMENT", "ENVIRONMENT_MODIFICATION", "SKIP_RETURN_CODE", "TIMEOUT",
           "WORKING_DIRECTORY"}
SCHEDULING = {"DEPENDS", "FIXTURES_REQUIRED", "FIXTURES_SETUP", "FIXTURES_CLEANUP", "LABELS",
              "PROCESSORS", "RESOURCE_GROUPS", "RESOURCE_LOCK", "RUN_SERIAL", "COST"}


class Unusable(Exception):
    """A test that runs a Windows program in a way that cannot be carried to Windows."""


def is_program(word):
    return word.lower().endswith(".exe")


def is_interpreter(word):
    return re.fullmatch(r"python(3(\.\d+)?)?", PurePosixPath(word).name) is not None


def portable(word, build, source):
    """The word with a path in the build or source tree as {build}/... or {source}/...;
    the build tree first, since it may lie inside the source tree."""
    for root, name in ((build, "{build}"), (source, "{source}")):
        if word == root:
            return name
        if word.startswith(root + "/"):
            return name + word[len(root):]
    if word.startswith("/"):
        raise Unusable(f"names {word}, which is in neither the build nor the source tree")
    return word


def without_emulator(command):
    """The command from its first Windows program on, {emulator} in place of what stood
    before it: that runs the program on this host (wine, or a wrapper that readies a prefix)."""
    for at, word in enumerate(command):
        if is_program(word):
            return (["{emulator}"] if at > 0 else []) + command[at:]
    raise Unusable("no Windows program after the emulator")


def windows_command(command):
    """The command as Windows runs it, or None for a test that runs no Windows program."""
    if not any(is_program(word) for word in command):
        if any(".exe" in word.lower() for word in command):
            raise Unusable("names a Windows program within a word (a shell's script?)")
        return None
    if is_interpreter(command[0]):
        # A Python test that takes the program after "--", perhaps behind the emulator.
        if "--" not in command:
            return ["{python}"] + command[1:]
        split = command.index("--")
        return ["{python}"] + command[1:split + 1] + without_emulator(command[split + 1:])
    return without_emulator(command)


def environment(properties):
    """The variables that the test sets, less Wine's own."""
    variables = {}
    for entry in properties.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        variables[name] = value
    for entry in properties.get("ENVIRONMENT_MODIFICATION", []):
        name, _, change = entry.partition("=")
        operation, _, value = change.partition(":")
        if name.startswith("WINE"):
            continue
        if operation == "set":
            variables[name] = value
        elif operation == "unset":
            variables[name] = None
        elif operation == "reset":
            variables.pop(name, None)
        else:
            raise Unusable(f"ENVIRONMENT_MODIFICATION {entry}: only set, unset and reset are "
                           "carried to Windows")
    return {name: value for name, value in variables.items() if not name.startswith("WINE")}


def case_of(test, build, source):
    command = windows_command(test["command"])
    if command is None:
        return None
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    unknown = set(properties) - HANDLED - SCHEDULING
    if unknown:
        raise Unusable(f"has {', '.join(sorted(unknown))}, which this script does not carry")
    folder = properties.get("WORKING_DIRECTORY", build)
    return {
        "name": test["name"],
        "command": [portable(word, build, source) for word in command],
        "folder": portable(folder, build, source),
        "environment": environment(properties),
        "skip_status": properties.get("SKIP_RETURN_CODE"),
        "timeout": properties.get("TIMEOUT", 1500),
    }


def list_cases(build_dir, ctest):
    build = str(Path(build_dir).resolve())
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                           check=True, text=True)
    cases, unusable = [], []
    for test in json.loads(shown.stdout)["tests"]:
        if "command" not in test:  # a test whose program CTest cannot find
            unusable.append(f"{test['name']}: no command")
            continue
        try:
            if case := case_of(test, build, str(SOURCE)):
                cases.append(case)
        except Unusable as why:
            unusable.append(f"{test['name']}: {why}")
    if unusable:
        raise SystemExit("windows_cases.py: cannot run on Windows itself:\n  " +
                         "\n  ".join(unusable))
    if not cases:
        raise SystemExit(f"windows_cases.py: no test in {build} runs a Windows program")
    return cases


def this_windows():
    """The running Windows' code pages and locale, "ACP OEMCP LCID" as the driver prints them."""
    import ctypes
    kernel32 = ctypes.windll.kernel32
    return f"{kernel32.GetACP()} {kernel32.GetOEMCP()} 0x{kernel32.GetUserDefaultLCID():04X}"


def resolve(word, build, emulator):
    if word == "{python}":
        return [sys.executable]
    if word == "{emulator}":
        return emulator
    for name, root in (("{build}", build), ("{source}", SOURCE)):
        if word == name or word.startswith(name + "/"):
            # With the system's own separators, which every Windows program takes.
            return [str(root.joinpath(*word[len(name) + 1:].split("/")))]
    return [word]


def run_case(case, build, emulator, windows_locale, must_run=False):
    """Runs one case, its output going to ours. Returns its outcome, "passed", "skipped",
    "partly skipped" or "failed", and its skips, [(part, reason)]; a case that must run fails
    when it does not run wholly, for another Windows too."""
    expected = case["environment"].get("TAUNT_EXPECTED_WINDOWS_LOCALE")
    if expected is not None and expected != windows_locale:
        reason = (f"made for a Windows with code pages and locale \"{expected}\", and this one "
                  f"has \"{windows_locale}\"")
        if must_run:
            print(f"FAILED {case['name']}: must run on this host, and was {reason}", flush=True)
            return "failed", [("", reason)]
        print(f"SKIPPED {case['name']}: {reason}", flush=True)
        return "skipped", [("", reason)]
    command = [part for word in case["command"] for part in resolve(word, build, emulator)]
    variables = dict(os.environ)
    for name, value in case["environment"].items():
        if value is None:
            variables.pop(name, None)
        else:
            variables[name] = value
    folder = resolve(case["folder"], build, [])[0]
    print(f"windows_cases: {case['name']}: {subprocess.list2cmdline(command)} (in {folder})",
          flush=True)
    began = time.monotonic()
    with tempfile.TemporaryDirectory() as scratch:
        # The console driver writes each skip there, a run's or a whole host's.
        skips_file = Path(scratch, "skips.txt")
        variables["TAUNT_DRIVER_SKIPS"] = str(skips_file)
        try:
            status = subprocess.run(command, cwd=folder, env=variables,
                                    stdin=subprocess.DEVNULL,
                                    timeout=case["timeout"]).returncode
        except subprocess.TimeoutExpired:
            print(f"FAILED {case['name']}: not done within {case['timeout']} s", flush=True)
            return "failed", []
        except OSError as error:
            print(f"FAILED {case['name']}: {error}", flush=True)
            return "failed", []
        lines = (skips_file.read_text(encoding="utf-8", errors="replace").splitlines()
                 if skips_file.exists() else [])
    skips = [tuple(line.split("\t", 1)) if "\t" in line else ("", line) for line in lines]
    took = time.monotonic() - began
    skipped_itself = case["skip_status"] is not None and status == case["skip_status"]
    if status == 0:
        outcome = "partly skipped" if skips else "passed"
    elif skipped_itself:
        outcome = "skipped"
        skips = skips or [("", f"status {status}, the case's own for a skip")]
    else:
        outcome = "failed"
    if must_run and outcome in ("skipped", "partly skipped"):
        print(f"FAILED {case['name']}: {outcome}, and must run wholly on this host", flush=True)
        outcome = "failed"
    print(f"windows_cases: {case['name']}: {outcome} (status {status:#x}, {took:.1f} s)",
          flush=True)
    return outcome, skips


def take(arguments, option, default=None):
    if option not in arguments:
        return default
    at = arguments.index(option)
    if at + 1 >= len(arguments):
        raise SystemExit(__doc__)
    value = arguments[at + 1]
    del arguments[at:at + 2]
    return value


def main():
    arguments = sys.argv[1:]
    ctest = take(arguments, "--ctest", "ctest")
    if arguments[:1] == ["list"] and len(arguments) == 2:
        json.dump(list_cases(arguments[1], ctest), sys.stdout, indent=1)
        print()
        return 0
    if arguments[:1] != ["run"]:
        raise SystemExit(__doc__)
    emulator = take(arguments, "--emulator", "").split()
    wanted = re.compile(take(arguments, "-R", ""))
    unwanted = take(arguments, "-E")
    required = take(arguments, "--must-run")
    results = take(arguments, "--results")
    if len(arguments) != 3:
        raise SystemExit(__doc__)
    cases_from, build = Path(arguments[1]), Path(arguments[2]).resolve()
    if cases_from.is_dir():
        cases = list_cases(cases_from, ctest)
    else:
        cases = json.loads(cases_from.read_text(encoding="utf-8"))
    cases = [case for case in cases if wanted.search(case["name"]) and
             not (unwanted and re.search(unwanted, case["name"]))]
    if not cases:
        raise SystemExit("windows_cases.py: no case matches")
    # Under an emulator, the runner says which Windows it made, as it tells the driver.
    windows_locale = (this_windows() if os.name == "nt" else
                      os.environ.get("TAUNT_EXPECTED_WINDOWS_LOCALE", "(not told)"))
    ran = [run_case(case, build, emulator, windows_locale,
                    bool(required and re.search(required, case["name"])))
           for case in cases]
    outcomes = [outcome for outcome, _ in ran]
    if results:
        record = {"suite": "windows_cases", "where": "windows", "command": sys.argv,
                  "tests": [{"name": case["name"], "outcome": outcome,
                             "skips": [{"part": part, "reason": reason}
                                       for part, reason in skips]}
                            for case, (outcome, skips) in zip(cases, ran)]}
        Path(results).write_text(json.dumps(record, indent=1) + "\n", encoding="utf-8")
    kinds = ("passed", "failed", "skipped", "partly skipped")
    count = {outcome: outcomes.count(outcome) for outcome in kinds}
    for case, outcome in zip(cases, outcomes):
        if outcome != "passed":
            print(f"  {outcome}: {case['name']}")
    print(", ".join(f"{count[kind]} {kind}" for kind in kinds))
    if count["failed"]:
        return 1
    return SKIPPED if count["skipped"] == len(cases) else 0


if __name__ == "__main__":
    sys.exit(main())
