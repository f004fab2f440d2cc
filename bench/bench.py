#!/usr/bin/env python3
"""Measures what a run of the program costs and prints the figures beside their targets.

Usage: bench/bench.py [PROGRAM [DYNAMIC_PROGRAM]]
       (defaults: build/release/taunt, the static PIE, and build/release-deb/taunt, the
       .deb's program, linked against the C library; the second is left out if missing)
       bench/bench.py --web [PAGE]
       (the web page alone; default build/web-release/taunt-<version>-web.html, which the
       full run measures too where it exists; in Chromium, Firefox and WebKit, with what the
       web suite needs: see doc/testing.md)

Not a test: it prints, it does not judge. Figures depend on the machine; compare them
with the baselines measured in the same run.
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
NAME_SIZE = 16 * MIB
DIALOGUE = b"x\n\n\n"
# Enough runs under callgrind that the drawn count of insult lines evens out.
COUNTED_RUNS = 31


def timed(command):
    """Wall time of one run whose three lines already wait in a pipe, so that neither
    program waits for this script to hand them over."""
    read_end, write_end = os.pipe()
    os.write(write_end, DIALOGUE)
    os.close(write_end)
    start = time.perf_counter()
    subprocess.run(command, stdin=read_end, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    seconds = time.perf_counter() - start
    os.close(read_end)
    return seconds


def startup(program, baseline="/bin/true", pairs=301):
    """A whole dialogue against the baseline (/bin/true, or another program that runs the
    same dialogue), started the same way, in alternating pairs."""
    ratios, ours, theirs = [], [], []
    for i in range(pairs):
        if i % 2:
            theirs.append(timed([baseline]))
            ours.append(timed([program]))
        else:
            ours.append(timed([program]))
            theirs.append(timed([baseline]))
        ratios.append(ours[-1] / theirs[-1])
    return statistics.median(ratios), statistics.median(ours), statistics.median(theirs)


def plain_c_programs(scratch):
    """The same dialogue in plain C with stdio, dynamically linked and as a static PIE, or
    None where there is no C compiler."""
    if not shutil.which("cc"):
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plain_dialogue.c")
    built = {}
    for label, options in [("dynamic", ["-pie", "-fPIE"]), ("static PIE", ["-static-pie", "-fPIE"])]:
        built[label] = os.path.join(scratch, "plain-" + label.replace(" ", "-"))
        subprocess.run(["cc", "-O2", *options, "-o", built[label], source], check=True)
    return built


def insult_line_instructions(program, scratch, runs=12):
    """What one more insult line costs: the slope of a whole short run's instructions over
    the count it drew, fitted over runs that drew different counts."""
    points = []
    for _ in range(runs):
        out_file = os.path.join(scratch, "counted-out")
        with open(out_file, "wb") as out:
            done = subprocess.run(["valgrind", "--tool=callgrind",
                                   "--callgrind-out-file=" + os.path.join(scratch, "cg.out"),
                                   program], input=b"abc\n\n\n", stdout=out,
                                  stderr=subprocess.PIPE, check=True)
        with open(out_file, "rb") as out:
            count = int(re.search(rb"autora: (\d+)", out.read()).group(1))
        points.append((count, int(re.search(rb"Collected : (\d+)", done.stderr).group(1))))
    counts = [c for c, _ in points]
    if max(counts) - min(counts) < 20:
        return None
    return statistics.linear_regression(counts, [n for _, n in points]).slope


def instructions(command, scratch, given=b"abc\n\n\n", statuses=(0,)):
    """Instructions that callgrind counts for a run, by default a whole short one: "abc",
    Enter, Enter."""
    done = subprocess.run(["valgrind", "--tool=callgrind",
                           "--callgrind-out-file=" + os.path.join(scratch, "callgrind.out"),
                           *command], input=given, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode not in statuses:
        sys.exit(f"{command[0]} under callgrind: status {done.returncode}\n"
                 f"{done.stderr.decode(errors='replace')}")
    return int(re.search(rb"Collected : (\d+)", done.stderr).group(1))


def instructions_ratio(program, scratch):
    """The program's median against that of /bin/true, started the same way."""
    ours = statistics.median(instructions([program], scratch) for _ in range(COUNTED_RUNS))
    true = statistics.median(instructions(["/bin/true"], scratch) for _ in range(COUNTED_RUNS))
    return ours / true, ours, true


def startup_instructions(program, scratch):
    """The same for a run that ends at the first prompt, for want of input: the start-up
    alone, which draws nothing, so one run gives the figure."""
    return (instructions([program], scratch, b"", statuses=(1,)),
            instructions(["/bin/true"], scratch, b""))


def through_pipe(command, stdin_path):
    """Runs command with its stdout into a pipe drained by wc -c: (bytes, seconds)."""
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        producer = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE)
        counted = subprocess.run(["wc", "-c"], stdin=producer.stdout, capture_output=True)
        producer.stdout.close()
        producer.wait()
        seconds = time.perf_counter() - start
    return int(counted.stdout), seconds


def throughput(program, scratch, rounds=3):
    """The program writing a 16 MiB name to a pipe, against cat moving as many bytes."""
    name_input = os.path.join(scratch, "name")
    with open(name_input, "wb") as f:
        f.write(b"x" * NAME_SIZE + b"\n\n\n")
    one_line = os.path.join(scratch, "line")
    with open(one_line, "wb") as f:
        f.write("jeb się ".encode() + b"x" * NAME_SIZE + b", debilu jebany, chujku pierdolony\n")
    ours, cats = [], []
    for _ in range(rounds):
        moved, seconds = through_pipe([program], name_input)
        lines = moved // os.path.getsize(one_line)
        ours.append(moved / seconds)
        cat_moved, cat_seconds = through_pipe(["cat"] + [one_line] * lines, "/dev/null")
        cats.append(cat_moved / cat_seconds)
    return statistics.median(ours), statistics.median(cats), name_input


def peak_memory(program, name_input, check=True):
    """GNU time's figure: this script's own memory would count for a child it starts
    itself, since Linux carries the peak across exec."""
    with open(name_input, "rb") as stdin:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", program], stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=check)
    return int(done.stderr.split()[-1]) * 1024  # reported in KiB


def write_calls(program, stdin_path, scratch):
    trace, written = os.path.join(scratch, "trace"), os.path.join(scratch, "out")
    with open(stdin_path, "rb") as stdin, open(written, "wb") as out:
        subprocess.run(["strace", "-qq", "-e", "trace=write", "-o", trace, program],
                       stdin=stdin, stdout=out, check=True)
    with open(trace) as f:
        calls = len(re.findall(r"^write\(1,", f.read(), re.M))
    return calls, os.path.getsize(written)


def full_pipe():
    """A pipe filled to the last byte, whose reader stays alive and never reads."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    for piece in [b"-" * 4096, b"-"]:
        try:
            while True:
                os.write(write_end, piece)
        except BlockingIOError:
            pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def interrupted_when_stuck(program, stdin, rounds=5):
    """Seconds from SIGINT to the end, stderr a full pipe that nobody reads: the slowest of
    rounds, None if one was still running after 10 s. The prompt on stdout says the program is
    under way; 50 ms later it is at the name prompt, or stuck in its report of the end of input."""
    slowest = 0.0
    for _ in range(rounds):
        read_end, write_end = full_pipe()
        with subprocess.Popen([program], stdin=stdin, stdout=subprocess.PIPE,
                              stderr=write_end) as process:
            os.read(process.stdout.fileno(), 1024)
            time.sleep(0.05)
            start = time.perf_counter()
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                slowest = None
        os.close(read_end)
        os.close(write_end)
        if slowest is None:
            return None
        slowest = max(slowest, time.perf_counter() - start)
    return slowest


def web_page_default():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt"),
              encoding="utf-8") as f:
        version = re.search(r"^project\(taunt VERSION ([0-9.]+)", f.read(), re.M).group(1)
    return os.path.abspath(f"build/web-release/taunt-{version}-web.html")


def emscripten_default_page(scratch):
    """Emscripten's own page for the plain C dialogue, as `emcc -O2` makes it: the HTML, the
    JavaScript and the WebAssembly; its bytes in all, or None without emcc."""
    if not shutil.which("emcc"):
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plain_dialogue.c")
    page = os.path.join(scratch, "plain.html")
    # As the build runs it (cmake/wasm32-emscripten.cmake): with Debian's node modules, and
    # without the HTML minifier, which fails in Debian's Emscripten 3.1.6.
    environment = dict(os.environ, NODE_PATH=os.pathsep.join(
        filter(None, ["/usr/share/nodejs", os.environ.get("NODE_PATH")])))
    subprocess.run(["emcc", "-O2", "-sMINIFY_HTML=0", source, "-o", page], check=True,
                   env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return sum(os.path.getsize(os.path.join(scratch, "plain" + ending))
               for ending in (".html", ".js", ".wasm"))


# Run before the page's own scripts: the time since navigation began at which the name prompt
# is on the screen (for a blank page, at its load event).
PROMPT_WATCH = """
window.__shown = null;
new MutationObserver((changes, observer) => {
  const screen = document.getElementById("screen");
  if (screen !== null && screen.textContent.startsWith("dawaj imi\u0119 chuju: ")) {
    window.__shown = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
addEventListener("load", () => {
  if (document.getElementById("screen") === null) window.__shown = performance.now();
});
"""
# The same from a script that a driver runs once the page has loaded, where it can run none
# before: [ms, whether the prompt was already there, so that ms is an upper bound].
PROMPT_WATCH_AFTER_LOAD = """
const done = arguments[arguments.length - 1];
const screen = document.getElementById("screen");
const shown = () => screen.textContent.startsWith("dawaj imi\u0119 chuju: ");
if (screen === null) {
  done([performance.getEntriesByType("navigation")[0].loadEventStart, false]);
} else if (shown()) {
  done([performance.now(), true]);
} else {
  new MutationObserver((changes, observer) => {
    if (shown()) {
      observer.disconnect();
      done([performance.now(), false]);
    }
  }).observe(screen, {childList: true, subtree: true, characterData: true});
}
"""
# Until the report of a Ctrl+C is on the screen: the wall-clock time (ms since the epoch) at the
# start of the second frame after the report entered the page, when the frame that holds it has
# been drawn.
REPORT_WATCH = """
window.__reported = null;
const screen = document.getElementById("screen");
new MutationObserver((changes, observer) => {
  const last = screen.lastChild;
  if (last !== null && last.textContent.endsWith("taunt: interrupted\\n")) {
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__reported = performance.timeOrigin + performance.now();
    }));
  }
}).observe(screen, {childList: true, subtree: true, characterData: true});
"""
STATE = "return [run.written[1], run.reader !== null, run.status]"


def until(browser, script, deadline=300):
    end = time.monotonic() + deadline
    while True:
        value = browser.script(script)
        if value or time.monotonic() > end:
            return value
        time.sleep(0.005)


def time_to_prompt(browser, page, blank, rounds=21):
    """Medians, in ms from the start of navigation, of the page's name prompt and of a blank
    page's load, in alternating rounds in one browser; and whether any figure is only an upper
    bound (the prompt already there when a script could first look)."""
    from web_browsers import Unsupported
    try:
        browser.preload(PROMPT_WATCH)
        watched = True
    except Unsupported:
        watched = False
    times, bound = {page: [], blank: []}, False
    for i in range(rounds * 2):
        url = (page, blank)[i % 2]
        browser.open("file://" + url)
        if watched:
            times[url].append(until(browser, "return window.__shown"))
        else:
            shown, already = browser.async_script(PROMPT_WATCH_AFTER_LOAD)
            times[url].append(shown)
            bound = bound or (already and url == page)
    return statistics.median(times[page]), statistics.median(times[blank]), bound


def interrupt_during_output(browser, page, rounds=5):
    """Ms from the key's dispatch (just before the driver is told to press Ctrl+C) to the frame
    that shows the report, during the longest output: a 1 MiB name, two of its insult lines
    written (of 1 to 255). The slowest and the median of rounds."""
    from expected_texts import NAME_PROMPT, tail
    from web_browsers import Key
    from web_test import PASTE
    name = MIB
    count_line = tail(0).strip().split(b":")[0].decode()
    ended = f"return document.getElementById('screen').textContent.includes({count_line!r})"
    took = []
    for _ in range(rounds * 20):
        if len(took) == rounds:
            break
        browser.open("file://" + page)
        until(browser, "return run !== null && run.reader !== null")
        browser.script(PASTE, None, name)
        # At the Enter prompt, past the name's.
        until(browser, f"return run.reader !== null && run.written[1] > {len(NAME_PROMPT)}")
        browser.keys("line", Key("Enter"))
        until(browser, f"return run.written[1] > {2 * name}")
        browser.script(REPORT_WATCH)
        pressed = time.time() * 1e3
        browser.ctrl("c")
        reported = until(browser, "return window.__reported")
        if browser.script(STATE)[2] != 130:
            sys.exit("bench: the Ctrl+C did not end the run")
        # A count of 1 or 2 can end the output before the key: that round timed a prompt's
        # Ctrl+C, not the output's, and is drawn again.
        if not browser.script(ended):
            took.append(reported - pressed)
    if len(took) < rounds:
        sys.exit("bench: the output ended before the Ctrl+C in too many rounds")
    return max(took), statistics.median(took)


def web(page):
    """The page's bytes, and in each engine its time to the name prompt beside a blank page's
    load and how soon a Ctrl+C during the longest output is answered."""
    if not os.path.exists(page):
        print(f"web page: {page} is not built (cmake --workflow --preset web, or web-release)")
        return
    with tempfile.TemporaryDirectory() as scratch:
        size = os.path.getsize(page)
        plain = emscripten_default_page(scratch)
        shown = "emcc is not installed" if plain is None else f"{plain:,} bytes"
        print(f"web page: {size:,} bytes, one file   target: under {64 * 1024:,}; "
              f"Emscripten's default page for the plain C dialogue (HTML, JS, wasm): {shown}")
        try:
            import selenium  # noqa: F401
        except ImportError:
            print("web page in browsers: Selenium is not installed for this Python "
                  "(Debian: python3-selenium, run by /usr/bin/python3)")
            return
        # The browsers as the web suite starts them, but WebKit with its accelerated
        # compositing, as a user's browser has it: the time to draw the report is measured.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
        import web_browsers
        node_modules = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                    "tools", "web_tools", "node_modules")
        blank = os.path.join(scratch, "blank.html")
        with open(blank, "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>blank</title>")
        web_browsers.start_watchdog()
        for engine in web_browsers.ENGINES:
            try:
                browser = web_browsers.launch(engine, 300, node_modules, compositing=True)
            except Exception as error:  # a missing browser, driver or npm package
                print(f"web page in {engine}: not measured, it did not start: {error}"[:300])
                continue
            try:
                ours, theirs, bound = time_to_prompt(browser, page, blank)
                slowest, median = interrupt_during_output(browser, page)
            finally:
                browser.quit()
            how = ("polled from a script run after the load event: an upper bound"
                   if bound else "medians of 21")
            print(f"web page in {engine}, navigation to the name prompt: {ours:.0f} ms vs "
                  f"{theirs:.0f} ms to load a blank page ({how})")
            print(f"web page in {engine}, Ctrl+C during a 1 MiB name's insult lines, from the "
                  f"key's dispatch to the report drawn: {median:.0f} ms median, {slowest:.0f} ms "
                  f"slowest of 5   target: under 100 ms")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--web":
        web(os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else web_page_default())
        return
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/taunt")
    dynamic = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/release-deb/taunt")
    if not os.access(dynamic, os.X_OK):
        dynamic = None
    with tempfile.TemporaryDirectory() as scratch:
        plain = plain_c_programs(scratch)
        ratio, ours, true = startup(program)
        print(f"start-up, whole dialogue vs /bin/true: median ratio {ratio:.3f} "
              f"({ours * 1e3:.2f} ms vs {true * 1e3:.2f} ms)   target: at most 0.90")
        if plain:
            ratio, ours, true = startup(plain["static PIE"])
            print(f"  the same, plain C with stdio as a static PIE: {ratio:.3f}")
            ratio, ours, true = startup(plain["dynamic"])
            print(f"  the same, plain C with stdio, dynamic: {ratio:.3f}")
        if dynamic and plain:
            ratio, ours, theirs = startup(dynamic, plain["dynamic"])
            print(f"start-up, whole dialogue, the .deb's program vs plain C with stdio, dynamic: "
                  f"median ratio {ratio:.3f} ({ours * 1e3:.2f} ms vs {theirs * 1e3:.2f} ms)   "
                  f"target: at most 1.05")

        if shutil.which("valgrind"):
            ratio, ours, true = instructions_ratio(program, scratch)
            print(f"instructions, short run vs /bin/true: ratio {ratio:.2f} "
                  f"({ours / 1e3:.0f} k vs {true / 1e3:.0f} k, callgrind, medians of {COUNTED_RUNS})   "
                  f"target: at most 1.4")
            for label, path, target in [("release (static PIE)", program, 0.60),
                                        (".deb's program", dynamic, 1.25)]:
                if path:
                    ours, true = startup_instructions(path, scratch)
                    print(f"instructions, start-up alone (no input) vs /bin/true, {label}: "
                          f"ratio {ours / true:.2f} ({ours / 1e3:.1f} k vs {true / 1e3:.1f} k)   "
                          f"target: at most {target:.2f}")
            for label, path in (plain or {}).items():
                ours, true = startup_instructions(path, scratch)
                print(f"  the same, plain C with stdio, {label}: ratio {ours / true:.2f} "
                      f"({ours / 1e3:.1f} k)")
            slope = insult_line_instructions(program, scratch)
            shown = "the runs drew too few counts" if slope is None else f"{slope:.0f}"
            print(f"instructions of one insult line (\"abc\"): {shown}   target: at most 150")
        else:
            print("instructions: valgrind is not installed")

        ours, cat, name_input = throughput(program, scratch)
        print(f"16 MiB name into a pipe: {ours / MIB:.0f} MiB/s vs cat {cat / MIB:.0f} MiB/s, "
              f"ratio {ours / cat:.2f}   target: at least 0.99")

        if os.access("/usr/bin/time", os.X_OK):
            peak = peak_memory(program, name_input)
            print(f"peak resident memory, 16 MiB name: {peak / MIB:.1f} MiB   "
                  f"target: at most {(NAME_SIZE + MIB) / MIB:.0f} MiB (the name and the buffers)")
            peak = peak_memory(program, "/dev/zero", check=False)
            print(f"peak resident memory, /dev/zero (a name past the 64 MiB limit): "
                  f"{peak / MIB:.1f} MiB   target: at most 65 MiB (the limit and the buffers)")
        else:
            print("peak resident memory: GNU time (Debian: time) is not installed")

        if shutil.which("strace"):
            short_input = os.path.join(scratch, "short")
            with open(short_input, "wb") as f:
                f.write(DIALOGUE)
            for label, path in [("short name", short_input), ("16 MiB name", name_input)]:
                calls, size = write_calls(program, path, scratch)
                print(f"write calls to stdout, {label}, into a file: {calls} for {size} bytes   "
                      f"target: at most {4 + size // 4096}")
        else:
            print("write calls: strace is not installed")

        for label, stdin in [("at the name prompt", subprocess.PIPE),
                             ("in the end-of-input report", subprocess.DEVNULL)]:
            seconds = interrupted_when_stuck(program, stdin)
            ended = "still running 10 s" if seconds is None else f"ended {seconds * 1e3:.0f} ms"
            print(f"Ctrl+C with stderr a full pipe nobody reads, {label}: {ended} after SIGINT "
                  f"(slowest of 5)   target: at most 1000 ms")

    web(web_page_default())


if __name__ == "__main__":
    main()
