#!/usr/bin/env python3
"""The web page of the program in a real browser, typed at and tapped as a user would: one
table of cases, run in one engine at a time (tests/web_browsers.py): Debian's headless Chromium,
Firefox ESR or WebKitGTK's MiniBrowser.

Usage: web_test.py [unittest options] -- ENGINE PAGE NODE_MODULES
ENGINE is chromium, firefox or webkit; PAGE the built page, taunt-<version>-web.html, opened
from its file; NODE_MODULES the folder where `npm ci` put tests/web_tools/'s packages
(puppeteer-core for Firefox, axe-core for the audit).
       web_test.py --screenshots DIR -- ENGINE PAGE NODE_MODULES
takes the screenshots that doc/testing.md lists into DIR, to be looked at; it tests nothing.
"""

import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import test_results
import web_browsers
from web_browsers import Key
from expected_texts import (CLOSING_PROMPT, ENTER_PROMPT, FIRST_VERDICT, INPUT_ENDED, INTERRUPTED,
                            NAME_LIMIT, NAME_PROMPT, NAME_TOO_LONG, head, insult, tail)

ENGINE = None
PAGE_URL = None
NODE_MODULES = None
AXE_SOURCE = None
# Long enough for a loaded 2-core machine; every wait ends on its event well before (the
# longest, a 1 MiB name's output through the page, in seconds here).
DEADLINE = 900.0

INTERRUPT_STATUS = 130  # as a shell shows a death by SIGINT
ENTER = Key("Enter")


def count_of(output):
    found = re.search(rb"autora: (\d+)\n", output)
    return int(found.group(1)) if found else -1


def dialogue(name, count):
    return head(name) + insult(name) * count + tail(count)

# What the page shows, read in the page: each stream's text, the whole screen, and the run.
READ_PAGE = """
const spans = Array.from(document.getElementById("screen").querySelectorAll("span"));
const text = (style) => spans.filter((s) => s.className === style).map((s) => s.textContent).join("");
return {
  stdout: text("stdout"), stderr: text("stderr"), screen: document.getElementById("screen").textContent,
  waiting: run !== null && run.reader !== null, status: run === null ? null : run.status,
  written: run === null ? [0, 0, 0] : run.written,
};
"""
# What a wait looks at, cheap enough to read again and again during 255 MiB of output: whether
# the program waits in a read, its status once it has ended, the bytes written to each stream,
# and the last of standard output.
READ_STATE = """
const spans = document.getElementById("screen").querySelectorAll("span");
let tail = "";
for (let i = spans.length - 1; i >= 0 && tail.length < 512; --i) {
  if (spans[i].className === "stdout") tail = spans[i].textContent.slice(-512) + tail;
}
return {
  waiting: run !== null && run.reader !== null, status: run === null ? null : run.status,
  written: run === null ? [0, 0, 0] : run.written, tail: tail.slice(-512),
};
"""
# Text handed to the line as the browser hands a paste: a ClipboardEvent with the text. Firefox
# leaves out a DataTransfer made by a script, and takes the text by its own dataType and data.
PASTE = """
const text = arguments[0] === null ? "a".repeat(arguments[1]) + "\\n" : arguments[0];
const data = new DataTransfer();
data.setData("text/plain", text);
const line = document.getElementById("line");
line.focus();
line.dispatchEvent(new ClipboardEvent("paste", {clipboardData: data, dataType: "text/plain", data: text,
                                                bubbles: true, cancelable: true}));
"""



# One browser for each kind of window, shared by the classes that want it: a launch takes up to
# 2 s and 3 s of processor time (Firefox), which each class would pay. Where the phone is only
# a window's size, the phone's classes share the desktop's browser, and each case sets the size.
BROWSERS = {}


def browser_for(phone, dark):
    kind = (phone and ENGINE not in web_browsers.PHONE_IS_A_SIZE, dark)
    if kind not in BROWSERS:
        size = web_browsers.PHONE if kind[0] else web_browsers.DESKTOP
        BROWSERS[kind] = web_browsers.launch(ENGINE, DEADLINE, NODE_MODULES, size, dark)
    return BROWSERS[kind]


def tearDownModule():
    while BROWSERS:
        BROWSERS.popitem()[1].quit()


class PageCase(unittest.TestCase):
    """A browser with the class's window; every case opens the page afresh."""

    phone = False
    dark = False

    @classmethod
    def setUpClass(cls):
        cls.browser = browser_for(cls.phone, cls.dark)

    def setUp(self):
        if ENGINE in web_browsers.PHONE_IS_A_SIZE:
            self.browser.size(*(web_browsers.PHONE if self.phone else web_browsers.DESKTOP))
        self.browser.open(PAGE_URL)

    def need(self, what):
        """Skips the case where this engine's driver cannot do what it needs."""
        if what in self.browser.cannot:
            self.skipTest(f"{self.browser.engine}: {self.browser.cannot[what]}")

    def page(self):
        shown = self.browser.script(READ_PAGE)
        for stream in ("stdout", "stderr", "screen"):
            shown[stream] = shown[stream].encode()
        return shown

    def state(self):
        state = self.browser.script(READ_STATE)
        state["tail"] = state["tail"].encode()
        return state

    def wait_for(self, what, condition):
        """Until condition holds for the page's state; then the whole page."""
        deadline = time.monotonic() + DEADLINE
        while not condition(self.state()):
            if time.monotonic() > deadline:
                state = self.state()
                self.fail(f"no {what} within {DEADLINE} s; stdout ends {state['tail'][-200:]!r}, "
                      f"written {state['written']}, status {state['status']}")
            time.sleep(0.1)
        return self.page()

    def wait_until(self, what, probe):
        """Until probe() returns something true; then that."""
        deadline = time.monotonic() + DEADLINE
        while not (found := probe()):
            if time.monotonic() > deadline:
                self.fail(f"no {what} within {DEADLINE} s")
            time.sleep(0.1)
        return found

    def wait_for_prompt(self, stdout_so_far):
        """Until the program has written as much as this and waits in a read: then it must be
        this."""
        shown = self.wait_for(f"prompt after {stdout_so_far[-60:]!r}", lambda state:
                              state["waiting"] and state["written"][1] >= len(stdout_so_far))
        self.assert_bytes(shown["stdout"], stdout_so_far, "stdout at the prompt")
        return shown

    def wait_for_insults(self, name):
        """Until the closing prompt, with a read waiting; the count is read off the output."""
        shown = self.wait_for("closing prompt", lambda state: state["waiting"] and
                              state["tail"].endswith(CLOSING_PROMPT))
        return count_of(shown["stdout"])

    def wait_for_end(self):
        return self.wait_for("end of the run", lambda shown: shown["status"] is not None)

    def type_line(self, text):
        self.browser.keys("line", text, ENTER)

    def press_ctrl(self, key):
        self.browser.ctrl(key)

    def paste(self, text=None, repeated_a=0):
        self.browser.script(PASTE, text, repeated_a)

    def assert_bytes(self, got, wanted, what):
        if got != wanted:
            at = next((i for i, (g, w) in enumerate(zip(got, wanted)) if g != w),
                      min(len(got), len(wanted)))
            self.fail(f"{what} differs at byte {at} of {len(got)} (wanted {len(wanted)}): "
                      f"got {got[max(0, at - 40):at + 40]!r}, "
                      f"wanted {wanted[max(0, at - 40):at + 40]!r}")

    def play(self, name, typed=True):
        """A whole dialogue with name, typed (or pasted, for what drivers cannot type):
        the page's output, screen and status byte for byte."""
        self.wait_for_prompt(NAME_PROMPT)
        if typed:
            self.type_line(name.decode())
        else:
            self.paste(name.decode() + "\n")
        self.wait_for_prompt(head(name))
        self.type_line("")
        count = self.wait_for_insults(name)
        self.assertTrue(1 <= count <= 255, f"count {count}")
        self.type_line("")
        shown = self.wait_for_end()
        wanted = dialogue(name, count)
        self.assert_bytes(shown["stdout"], wanted, "stdout")
        self.assertEqual(shown["stdout"].count(insult(name)), count)
        self.assertEqual(shown["stderr"], b"")
        self.assertEqual(shown["status"], 0)
        # The echo as a terminal shows it, each line after its prompt.
        self.assert_bytes(shown["screen"], head(name)[:len(NAME_PROMPT)] + name + b"\n" +
                          head(name)[len(NAME_PROMPT):] + b"\n" + wanted[len(head(name)):] +
                          b"\n", "screen")
        self.assertEqual(shown["written"][1], len(wanted))
        return count


class Dialogue(PageCase):
    def test_names(self):
        cases = [
            (b"Ola", True),  # a small a: the first verdict
            (b"EWELINA", True),  # no small a: the second
            ("Zażółć gęślą jaźń".encode(), True),  # Polish letters
            ("Ala 𝔸 🙂".encode(), False),  # outside the BMP, which ChromeDriver cannot type
            (b"", True),  # an empty name
            (b"  Ola  ", True),  # leading and trailing spaces kept
        ]
        for name, typed in cases:
            with self.subTest(name=name):
                self.setUp()
                self.play(name, typed)

    def test_line_editing(self):
        # Backspace and the arrow keys within the line: "Ola" typed as "Oxa", mended.
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.keys("line", "Oxa", Key("ArrowLeft"), Key("Backspace"), "l", Key("End"), ENTER)
        self.wait_for_prompt(head(b"Ola"))

    def test_play_again(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.press_ctrl("c")
        self.assertEqual(self.wait_for_end()["status"], INTERRUPT_STATUS)
        self.assertTrue(self.browser.script(
            "return document.getElementById('again').checkVisibility()"))
        self.browser.click("#again")
        # A fresh screen and a fresh run, to the end.
        shown = self.wait_for_prompt(NAME_PROMPT)
        self.assertEqual(shown["screen"], NAME_PROMPT)
        self.play(b"Ola")


class Endings(PageCase):
    # Where each ending comes, by the output up to that prompt and the line typed to get there.
    prompts = [
        ("name", [], NAME_PROMPT),
        ("enter", ["Ola"], head(b"Ola")),
        ("closing", ["Ola", ""], None),
    ]

    def reach(self, lines, stdout_so_far):
        self.wait_for_prompt(NAME_PROMPT)
        for text in lines:
            self.type_line(text)
        if stdout_so_far is None:
            self.wait_for_insults(b"Ola")
        else:
            self.wait_for_prompt(stdout_so_far)

    def test_ctrl_c_at_each_prompt(self):
        for where, lines, stdout_so_far in self.prompts:
            with self.subTest(prompt=where):
                self.setUp()
                self.reach(lines, stdout_so_far)
                before = self.page()["stdout"]
                self.press_ctrl("c")
                shown = self.wait_for_end()
                self.assertEqual(shown["status"], INTERRUPT_STATUS)
                # Echoed as ^C, which leaves the line open: the report on a line of its own.
                self.assertEqual(shown["stderr"], b"\n" + INTERRUPTED)
                self.assertTrue(shown["screen"].endswith(b"^C\n" + INTERRUPTED))
                self.assertEqual(shown["stdout"], before)

    def test_ctrl_d_at_each_prompt(self):
        for where, lines, stdout_so_far in self.prompts:
            with self.subTest(prompt=where):
                self.setUp()
                self.reach(lines, stdout_so_far)
                before = self.page()["stdout"]
                self.press_ctrl("d")
                shown = self.wait_for_end()
                self.assertEqual(shown["status"], 1)
                own_line = b"" if before.endswith(b"\n") else b"\n"
                self.assertEqual(shown["stderr"], own_line + INPUT_ENDED)
                self.assertEqual(shown["stdout"], before)

    def test_ctrl_c_with_a_selection_copies(self):
        self.wait_for_prompt(NAME_PROMPT)
        # The browser's copy, seen by the copy event it fires: what was selected, and whether
        # anything stopped the copy.
        self.browser.script("""
            window.copied = [];
            addEventListener("copy", (event) => copied.push(
              [document.getSelection().toString(), event.defaultPrevented]));
            document.getSelection().selectAllChildren(document.getElementById('screen'));""")
        self.press_ctrl("c")
        # WebKit's text of a selection ends a block with a line break.
        copied = [[text.rstrip("\n"), stopped] for text, stopped in self.browser.script("return copied")]
        self.assertEqual(copied, [[NAME_PROMPT.decode(), False]])
        self.browser.script("document.getSelection().removeAllRanges()")
        self.browser.click("#line")
        self.type_line("Ola")
        # The run goes on: had the Ctrl+C interrupted, no verdict would follow.
        shown = self.wait_for_prompt(head(b"Ola"))
        self.assertEqual(shown["stderr"], b"")

    def test_ctrl_c_during_the_insult_lines(self):
        # A long name, so that the insult lines take many writes. A run whose output was over
        # (the count line out) before the Ctrl+C landed is drawn again, whatever its count.
        name = b"x" * (256 * 1024)
        for _ in range(10):
            self.setUp()
            self.wait_for_prompt(NAME_PROMPT)
            self.paste(name.decode() + "\n\n")
            self.press_ctrl("c")
            self.assertEqual(self.wait_for_end()["status"], INTERRUPT_STATUS)
            # A write that the Ctrl+C cut short gets its turn of the event loop back before this
            # script's turn: it must not go on.
            self.browser.async_script("nextTurn().then(arguments[0])")
            shown = self.page()
            self.assertEqual(shown["stderr"], b"\n" + INTERRUPTED)
            self.assertTrue(shown["screen"].endswith(b"^C\n" + INTERRUPTED), shown["screen"][-100:])
            began = shown["written"][1] > len(head(name))
            if began and b"ta liczba nie dla psa" not in shown["stdout"]:
                break
        else:
            self.fail("in 10 runs the Ctrl+C never came during the insult lines")
        # Stopped within the insult lines: what the screen keeps of them is whole lines but the
        # last, which the Ctrl+C cut, and the first, where the scrollback cut them.
        self.assertLess(shown["written"][1], len(dialogue(name, 255)))
        before, prompt, after = shown["stdout"].rpartition(ENTER_PROMPT)
        kept = after.split(b"\n")[(0 if prompt else 1):-1]
        self.assertTrue(set(kept) <= {insult(name)[:-1]}, "a line that is no insult line")


class Input(PageCase):
    def test_paste_of_several_lines(self):
        # Typed ahead: every line echoed at once, then read in turn.
        self.wait_for_prompt(NAME_PROMPT)
        self.paste("Ola\r\n\n\n")
        shown = self.wait_for_end()
        count = count_of(shown["stdout"])
        wanted = dialogue(b"Ola", count)
        self.assertEqual(shown["status"], 0)
        self.assert_bytes(shown["stdout"], wanted, "stdout")
        self.assert_bytes(shown["screen"], NAME_PROMPT + b"Ola\n\n\n" + wanted[len(NAME_PROMPT):],
                          "screen")

    def test_long_name(self):
        # 1 MiB pasted: more output than the screen keeps (the echo, the verdict and a line hold
        # the name each), of which it keeps the end. The seed draws 1 line with today's standard
        # library; how the page answers during up to 255 of them is the benchmark's to time
        # (bench/bench.py --web).
        name = b"a" * (1024 * 1024)
        open_seeded(self, 48)
        self.wait_for_prompt(NAME_PROMPT)
        self.assertEqual(self.browser.script("return seedBytesTaken"), 4, "the draw is not fixed")
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.type_line("")
        shown = self.wait_for("closing prompt", lambda state: state["waiting"] and
                              state["tail"].endswith(CLOSING_PROMPT))
        count = count_of(shown["stdout"])
        self.assertTrue(1 <= count <= 255, f"count {count}")
        self.assertEqual(shown["written"][1], len(dialogue(name, count)))
        # The screen keeps the end of the output, a little less than 1 Mi characters of it
        # (all of them ASCII).
        wanted_end = head(name) + insult(name) * min(count, 2) + tail(count)
        self.assertTrue(wanted_end.endswith(shown["stdout"]), "not the output's end")
        self.assertTrue(512 * 1024 < len(shown["screen"]) <= 1024 * 1024, len(shown["screen"]))
        self.type_line("")
        self.assertEqual(self.wait_for_end()["status"], 0)

    def test_name_limit(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.paste(None, NAME_LIMIT + 1)
        shown = self.wait_for_end()
        self.assertEqual(shown["status"], 1)
        # The echo ended the line, so the report needs no line of its own.
        self.assertEqual(shown["stderr"], NAME_TOO_LONG)
        # The 64 MiB echo has pushed the prompt out of the screen's scrollback.
        self.assertEqual(shown["written"][1], len(NAME_PROMPT))


class Phone(PageCase):
    phone = True  # in WebKit, MiniBrowser's narrowest window

    def test_narrow_screen(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.assertEqual(self.browser.script(
            "return ['autocapitalize', 'autocorrect', 'spellcheck'].map("
            "(name) => document.getElementById('line').getAttribute(name))"),
            ["off", "off", "false"])
        name = b"x" * 300  # an insult line far wider than the screen
        self.type_line(name.decode())
        self.wait_for_prompt(head(name))
        self.type_line("")
        self.wait_for_insults(name)
        # Against the layout viewport's width: a phone's browser widens innerWidth to the
        # content's and zooms out.
        width = self.browser.script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        self.assertLessEqual(width[1], max(web_browsers.PHONE[0], self.browser.narrowest))
        self.assertLessEqual(width[0], width[1], "the page scrolls sideways")
        height = self.browser.script(
            "return document.getElementById('interrupt').getBoundingClientRect().height")
        self.assertGreaterEqual(height, 44, "too small a target for a finger")
        self.browser.click("#interrupt")
        shown = self.wait_for_end()
        self.assertEqual(shown["status"], INTERRUPT_STATUS)
        self.assertTrue(shown["stderr"].endswith(INTERRUPTED))

    def test_touch(self):
        self.need("touch")
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.tap("#interrupt")
        shown = self.wait_for_end()
        self.assertEqual(shown["status"], INTERRUPT_STATUS)
        self.assertTrue(shown["stderr"].endswith(INTERRUPTED))


def page_copy(directory, first_script):
    """The page as a file of its own in directory, with first_script run before the page's
    scripts: the page as a browser that lacks or holds back something would run it."""
    page = pathlib.Path(urllib.request.url2pathname(urllib.parse.urlparse(PAGE_URL).path))
    text = page.read_text(encoding="utf-8").replace(
        "<title>", "<script>" + first_script + "</script>\n<title>", 1)
    copy = pathlib.Path(directory) / page.name
    copy.write_text(text, encoding="utf-8")
    return copy.as_uri()


# The seed word of the draw, fixed: crypto.getRandomValues hands getentropy() its four bytes,
# little-endian as the WebAssembly heap holds a word, and counts what it handed.
SEEDED = """
const seed = new Uint8Array(new Uint32Array([%d]).buffer);
window.seedBytesTaken = 0;
Crypto.prototype.getRandomValues = function (array) {
  const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = seed[seedBytesTaken++ %% seed.length];
  return array;
};
"""


def open_seeded(case, word):
    """The page opened with a fixed draw, for the cases whose time the count decides: any count
    passes them, and with one seed they take as long on every run."""
    copy = tempfile.TemporaryDirectory(prefix="taunt-web-")
    case.addCleanup(copy.cleanup)
    case.browser.open(page_copy(copy.name, SEEDED % word))


IS_FOCUSED = 'return document.activeElement === document.getElementById("line")'


class Focus(PageCase):
    def test_click_on_the_output_text_keeps_the_keys(self):
        # A click lands on the text's span, not on the screen around it.
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.click("#screen span.stdout")
        self.assertTrue(self.browser.script(IS_FOCUSED), "the line lost the focus")
        # Typed at whatever has the focus, as a user types.
        self.browser.keys(None, "Ola", ENTER)
        self.wait_for_prompt(head(b"Ola"))
        self.browser.click("#screen span.stdout", -1)
        self.press_ctrl("c")
        self.assertEqual(self.wait_for_end()["status"], INTERRUPT_STATUS)

    def test_one_heading(self):
        # What a screen reader lists the page by: one first-level heading, in its tree (not
        # display: none or visibility: hidden), with words in it.
        headings = self.browser.script("""
            return Array.from(document.querySelectorAll("h1"), (h) => [h.textContent.trim(),
              getComputedStyle(h).display, getComputedStyle(h).visibility]);""")
        self.assertEqual(len(headings), 1, headings)
        words, display, visibility = headings[0]
        self.assertNotEqual(words, "")
        self.assertNotEqual(display, "none")
        self.assertEqual(visibility, "visible")


# The failure message and the controls, as a user meets them.
READ_CONTROLS = """
const shown = (id) => {
  const element = document.getElementById(id);
  return element !== null && element.getClientRects().length > 0 && !element.disabled;
};
const failure = document.getElementById("failure");
return {failure: failure === null || failure.hidden ? "" : failure.textContent,
        line: shown("line"), interrupt: shown("interrupt")};
"""


class Failures(PageCase):
    def wait_for_failure(self):
        self.wait_until("failure shown",
                        lambda: self.browser.script(READ_CONTROLS)["failure"] != "")
        return self.browser.script(READ_CONTROLS)

    def test_program_that_cannot_start_or_aborts(self):
        cases = [
            # A browser without WebAssembly (a policy, a locked-down mode): no program at all.
            ("no WebAssembly", "delete window.WebAssembly;", b""),
            # No crypto.getRandomValues: the runtime aborts at the draw's seed, once the program
            # has started.
            ("abort", "delete Crypto.prototype.getRandomValues;", b""),
        ]
        for what, script, stdout in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="taunt-web-") as copy:
                self.browser.open(page_copy(copy, script))
                controls = self.wait_for_failure()
                self.assertTrue(self.browser.script(
                    "return document.getElementById('failure').checkVisibility()"))
                self.assertFalse(controls["line"], "a line to type into")
                self.assertFalse(controls["interrupt"], "a Ctrl+C button")
                self.assertEqual(self.page()["stdout"], stdout)


class NoScript(unittest.TestCase):
    def test_javascript_off(self):
        browser = web_browsers.launch(ENGINE, DEADLINE, NODE_MODULES, javascript=False)
        self.addCleanup(browser.quit)
        browser.open(PAGE_URL)
        # The driver still runs its own scripts in a page whose scripts are off.
        self.assertFalse(browser.script("return typeof start === 'function'"),
                         "the page's script ran")
        said = browser.script("""
            return Array.from(document.querySelectorAll("noscript *"))
              .filter((e) => e.getClientRects().length > 0).map((e) => e.textContent).join("");""")
        self.assertNotEqual(said.strip(), "", "no message")
        # Nothing to type into, press or send: a form's Enter would load the page again.
        controls = browser.script("""
            return Array.from(document.querySelectorAll("input, button, textarea, select, a[href]"))
              .filter((e) => e.getClientRects().length > 0).map((e) => e.outerHTML);""")
        self.assertEqual(controls, [])


# Everything that goes into a live region (aria-live, or a role that implies it) from now on,
# as a screen reader is told of it: text nodes added, and text changed.
HEAR = """
window.heard = [];
const live = (node) => {
  const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
  return element !== null &&
    element.closest("[aria-live], [role=log], [role=status], [role=alert]") !== null;
};
new MutationObserver((changes) => {
  for (const change of changes) {
    if (!live(change.target)) continue;
    if (change.type === "characterData") heard.push(change.target.data);
    for (const node of change.addedNodes) heard.push(node.textContent);
  }
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""
# What was heard since the last time.
HEARD = "const said = heard.join('\\n'); heard = []; return said;"


class Speech(PageCase):
    def heard(self):
        return self.browser.script(HEARD)

    def assert_heard(self, said, texts):
        self.assertLessEqual(len(said), 2000, f"{len(said)} characters: {said[:200]!r}")
        for text in texts:
            self.assertIn(text.decode().strip(), said)

    def test_each_output_in_brief(self):
        # 12 lines with today's standard library: unless the lines that repeat are said once,
        # more than can be heard, and the count line cut off.
        open_seeded(self, 159)
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.script(HEAR)
        # A report: Ctrl+C at the name prompt.
        self.press_ctrl("c")
        self.wait_for_end()
        self.assert_heard(self.heard(), [INTERRUPTED])
        self.browser.click("#again")
        self.wait_for_prompt(NAME_PROMPT)
        self.assert_heard(self.heard(), [NAME_PROMPT])
        # A name of three pieces of output: its echo, the verdict, insult lines each far longer
        # than what a line may be heard of.
        name = b"a" * (3 * PIECE)
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.assert_heard(self.heard(), [FIRST_VERDICT, ENTER_PROMPT])
        self.type_line("")
        count = self.wait_for_insults(name)
        self.assertGreaterEqual(count, 10, "too few lines to show the repeats said once: "
                                "the seed needs choosing again")
        # That insult lines came, and the count line that says how many.
        self.assert_heard(self.heard(), [insult(b"")[:8], tail(count)[:-len(CLOSING_PROMPT)],
                                         CLOSING_PROMPT])
        self.type_line("")
        self.wait_for_end()
        self.assert_heard(self.heard(), [])


class Startup(PageCase):
    # Holds the program back until the case lets it go: the page's createTaunt, once the
    # program's script has defined it, waits for window.releaseProgram().
    HOLD = """
let create = null;
const held = new Promise((resolve) => { window.releaseProgram = resolve; });
Object.defineProperty(window, "createTaunt", {configurable: true,
  get: () => create === null ? undefined : (module) => held.then(() => create(module)),
  set: (value) => { create = value; }});
"""

    def test_ctrl_c_before_the_program_is_ready(self):
        def key():
            self.press_ctrl("c")

        def button():
            self.browser.click("#interrupt")

        for how in (key, button):
            with self.subTest(how.__name__), tempfile.TemporaryDirectory(prefix="taunt-web-") as copy:
                self.browser.open(page_copy(copy, self.HOLD))
                self.wait_until("load", lambda: self.browser.script(
                    "return document.readyState === 'complete'"))
                # The program's script has run, and its module waits to be let go.
                self.assertEqual(self.browser.script(
                    "return [typeof createTaunt, typeof releaseProgram]"), ["function", "function"])
                how()
                self.browser.script("releaseProgram()")
                shown = self.wait_for("end of the run, or a prompt", lambda state:
                                      state["status"] is not None or state["waiting"])
                self.assertEqual(shown["status"], INTERRUPT_STATUS)
                self.assertEqual(shown["screen"], b"^C\n" + INTERRUPTED)
                # A program let go on from its start would have written its prompt by the
                # time this turn of the event loop comes.
                self.browser.async_script("nextTurn().then(arguments[0])")
                shown = self.page()
                self.assertEqual(shown["written"], [0, 0, len(b"\n" + INTERRUPTED)])
                self.assertEqual(shown["stdout"], b"")


# The widest text that one block of the page lays out inline, the one measure of what a frame
# lays out again when text is added to it: at each frame until the run is over, the most.
WATCH_LAYOUT = """
const state = run;
window.layout = {largestWrite: 0, writes: 0, largestInline: 0};
const write = state.write;
state.write = (fd, bytes) => {
  if (fd === 1) {
    layout.largestWrite = Math.max(layout.largestWrite, bytes.length);
    layout.writes += 1;
  }
  return write(fd, bytes);
};
const flowing = (element) => ["block", "flow-root", "list-item"].includes(getComputedStyle(element).display);
const inline = (element) => {
  let length = 0;
  for (const child of element.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) {
      length += child.length;
    } else if (child.nodeType === Node.ELEMENT_NODE && getComputedStyle(child).display === "inline") {
      length += inline(child);
    }
  }
  return length;
};
const frame = () => {
  for (const element of [document.body, ...document.body.querySelectorAll("*")]) {
    if (flowing(element)) layout.largestInline = Math.max(layout.largestInline, inline(element));
  }
  if (state.status === null) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
PIECE = 64 * 1024
# The settled blocks whose last row is short though their text goes on in the next: a cut that
# a reader sees, as a row of a letter or two in the middle of a long line. Each such block as
# its last letter's right edge and its row's end.
SHORT_ROWS = """
const letter = document.createRange();
const short = [];
for (const block of document.getElementById("screen").children) {
  if (block.id === "live") continue;
  const texts = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let text = texts.nextNode(); text !== null; text = texts.nextNode()) {
    if (text.length > 0) last = text;
  }
  if (last === null || last.data.endsWith("\\n")) continue;
  letter.setStart(last, last.length - 1);
  letter.setEnd(last, last.length);
  const boxes = letter.getClientRects();
  const box = boxes[boxes.length - 1];
  const rowEnd = block.getBoundingClientRect().right;
  if (box.right + box.width <= rowEnd) short.push({letterRight: box.right, rowEnd});
}
return short;
"""


class LongOutput(PageCase):
    def test_long_output_in_bounded_pieces(self):
        # Each insult line comes from the writer in one piece of three pieces' size, more than
        # one block may lay out: a write not cut, or a block never settled, shows in any count.
        name = b"a" * (3 * PIECE)
        # 2 lines with today's standard library, each three pieces.
        open_seeded(self, 28)
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.script(WATCH_LAYOUT)
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.type_line("")
        count = self.wait_for_insults(name)
        self.type_line("")
        self.assertEqual(self.wait_for_end()["status"], 0)
        layout = self.browser.script("return layout")
        # The page gives way after each write it is shown, so none may hold more than a piece.
        self.assertLessEqual(layout["largestWrite"], PIECE, layout)
        self.assertGreaterEqual(layout["writes"], count * len(name) // PIECE, layout)
        # Nor may one block lay out much more than that (the scrollback holds 1 Mi characters).
        self.assertLessEqual(layout["largestInline"], 2 * PIECE, layout)
        # And where a block ends within a line, it ends with a whole row.
        self.assertEqual(self.browser.script(SHORT_ROWS), [])


# Where the line's focus outline begins, and where the text before it ends, in CSS pixels.
# Two frames on, when the page has fitted the line to its row: the same.
OUTLINE = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => {
const line = document.getElementById("line");
const style = getComputedStyle(line);
const reach = Math.max(0, parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset));
const spans = document.querySelectorAll("#screen span.stdout");
const text = spans[spans.length - 1].firstChild;
const letter = document.createRange();
letter.setStart(text, text.length - 1);
letter.setEnd(text, text.length);
const rects = letter.getClientRects();
const last = rects[rects.length - 1];
const box = line.getBoundingClientRect();
done({focused: line.matches(":focus"), outline: style.outlineStyle, letterRight: last.right,
        letterTop: last.top, outlineLeft: box.left - reach, lineTop: box.top});
}));
"""
# After the frames the page takes to scroll: the room below the controls, and whether the page
# scrolled at all.
BELOW_CONTROLS = """
const done = arguments[0];
requestAnimationFrame(() => requestAnimationFrame(() => done({
  below: innerHeight - document.getElementById("controls").getBoundingClientRect().bottom,
  scrolled: document.scrollingElement.scrollTop})));
"""


class Layout(PageCase):
    def test_line_holds_a_long_name(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.keys("line", "x" * 60)
        width = self.browser.script("""
            const line = document.getElementById("line");
            const prompt = document.querySelector("#screen span.stdout").getClientRects();
            return {scroll: line.scrollWidth, client: line.clientWidth,
                    right: line.getBoundingClientRect().right,
                    screen: document.getElementById("screen").getBoundingClientRect().right,
                    top: line.getBoundingClientRect().top,
                    promptBottom: prompt[prompt.length - 1].bottom};""")
        self.assertLessEqual(width["scroll"], width["client"], "the name does not fit the line")
        self.assertLessEqual(width["right"], width["screen"] + 0.5, "the line passes the screen")
        self.assertLess(width["top"], width["promptBottom"], "the line is not on the prompt's line")

    def test_outline_and_controls_clear(self):
        self.wait_for_prompt(NAME_PROMPT)
        name = b"x" * 2000  # an output longer than the window, so that the page scrolls
        self.paste(name.decode() + "\n\n")
        self.wait_for_insults(name)
        shown = self.browser.async_script(OUTLINE)
        self.assertTrue(shown["focused"] and shown["outline"] != "none", shown)
        self.assertLess(abs(shown["letterTop"] - shown["lineTop"]), 40, "not one line: " + str(shown))
        self.assertGreaterEqual(shown["outlineLeft"], shown["letterRight"] + 1,
                                "the focus outline touches the prompt's last letter")
        room = self.browser.async_script(BELOW_CONTROLS)
        self.assertGreater(room["scrolled"], 0, room)
        self.assertGreaterEqual(room["below"], 8, "the controls sit on the window's edge")


class NarrowLine(PageCase):
    phone = True

    def test_long_name_on_a_phone(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.keys("line", "x" * 60)
        # Against the layout viewport's width: a phone's browser widens innerWidth to the
        # content's and zooms out.
        width = self.browser.script("""
            return [document.documentElement.scrollWidth, document.documentElement.clientWidth,
                    document.getElementById("line").getBoundingClientRect().right];""")
        self.assertLessEqual(width[1], max(web_browsers.PHONE[0], self.browser.narrowest))
        self.assertLessEqual(width[0], width[1], "the page scrolls sideways")
        self.assertLessEqual(width[2], width[1], "the line passes the window's edge")

    def test_tap_on_the_output_text_keeps_the_keys(self):
        self.need("touch")
        self.wait_for_prompt(NAME_PROMPT)
        self.browser.tap("#screen span.stdout")
        self.assertTrue(self.browser.script(IS_FOCUSED), "the line lost the focus")
        self.browser.keys(None, "Ola", ENTER)
        self.wait_for_prompt(head(b"Ola"))


def descendants(pid):
    """The processes below pid, each as (pid, start time), which no later process shares."""
    found = web_browsers.processes()
    starts = {}
    for child in found:
        try:
            with open(f"/proc/{child}/stat", "rb") as f:
                starts[child] = int(f.read().rsplit(b")", 1)[1].split()[19])
        except OSError:
            pass
    return {(child, starts[child]) for child in web_browsers.family(found, {pid}) - {pid}
            if child in starts}


def alive(process):
    pid, start = process
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
    except OSError:
        return False
    return int(fields[19]) == start and fields[0] != b"Z"


def command_name(process):
    try:
        with open(f"/proc/{process[0]}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


class Killed(unittest.TestCase):
    """A suite killed with SIGKILL, as CTest kills one past its time-out, leaves no browser."""

    def test_no_process_outlives_the_suite(self):
        browser_names = {"chromium": "chromium", "firefox": "firefox-esr", "webkit": "MiniBrowser"}
        suite = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--hold", "--",
                                  ENGINE, PAGE_URL, str(NODE_MODULES)], stdout=subprocess.PIPE)
        try:
            self.assertEqual(suite.stdout.readline(), b"ready\n")
            left = descendants(suite.pid)
            self.assertIn(browser_names[ENGINE], {command_name(p) for p in left})
        finally:
            suite.kill()
            suite.wait()
            suite.stdout.close()
        deadline = time.monotonic() + 120
        while any(alive(p) for p in left) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual([f"{pid} {command_name((pid, start))}" for pid, start in left
                          if alive((pid, start))], [])


# axe-core's rules run in the page, every one of them; what each violation is and where.
AUDIT = """
const done = arguments[arguments.length - 1];
axe.run(document).then((result) => done(result.violations.map((found) => ({
  id: found.id, impact: found.impact, help: found.help,
  where: found.nodes.slice(0, 3).map((node) => node.target.join(" "))}))),
  (error) => done({error: String(error)}));
"""


class Audit(PageCase):
    """The accessibility audit, at each prompt and at the end of a run, in the light scheme."""

    def audit(self, where):
        self.assertEqual(
            self.browser.script("return matchMedia('(prefers-color-scheme: dark)').matches"),
            self.dark, "the page is not in the colour scheme this audit is for")
        if not self.browser.script("return typeof axe === 'object'"):
            self.browser.script(AXE_SOURCE + "\nwindow.axe = axe;")
        found = self.browser.async_script(AUDIT)
        self.assertEqual(found, [], f"axe-core at the {where}, {'dark' if self.dark else 'light'}")

    def test_no_violation(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.audit("name prompt")
        self.type_line("Ola")
        self.wait_for_prompt(head(b"Ola"))
        self.audit("enter prompt")
        self.type_line("")
        self.wait_for_insults(b"Ola")
        self.audit("closing prompt")
        self.type_line("")
        self.assertEqual(self.wait_for_end()["status"], 0)
        self.audit("end of the run")


class AuditDark(Audit):
    dark = True


class Tour(PageCase):
    """The views that a person looks at (--screenshots): no test."""

    def show(self, name, lines=("", ""), interrupt=False):
        self.wait_for_prompt(NAME_PROMPT)
        self.paste(name.decode() + "\n")
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        if interrupt:
            self.paste("\n")
            self.wait_for("insult lines", lambda state: state["written"][1] > len(head(name)))
            self.press_ctrl("c")
            self.wait_for_end()
            return
        for text in lines[:1]:
            self.type_line(text)
        self.wait_for_insults(name)


def screenshots(folder):
    """Desktop, narrow, dark, a 300-letter name, and after a Ctrl+C during the output."""
    views = [
        ("desktop", False, False, dict(name=b"Ola")),
        ("narrow", True, False, dict(name=b"Ola")),
        ("dark", False, True, dict(name=b"Ola")),
        ("name-300", False, False, dict(name=b"x" * 300)),
        ("narrow-name-300", True, False, dict(name=b"x" * 300)),
        ("ctrl-c-during-output", False, False, dict(name=b"a" * (1024 * 1024), interrupt=True)),
    ]
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    try:
        for label, phone, dark, how in views:
            Tour.phone, Tour.dark = phone, dark
            Tour.setUpClass()
            tour = Tour()
            tour.setUp()
            tour.show(**how)
            path = folder / f"{ENGINE}-{label}.png"
            tour.browser.screenshot(path)
            print(path)
    finally:
        tearDownModule()


def main():
    global ENGINE, PAGE_URL, NODE_MODULES, AXE_SOURCE
    if "--" not in sys.argv or len(sys.argv) != sys.argv.index("--") + 4 or \
            sys.argv[-3] not in web_browsers.ENGINES:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    ENGINE = sys.argv[split + 1]
    PAGE_URL = sys.argv[split + 2]
    if ":" not in PAGE_URL:
        PAGE_URL = pathlib.Path(PAGE_URL).resolve().as_uri()
    NODE_MODULES = pathlib.Path(sys.argv[split + 3]).resolve()
    AXE_SOURCE = (NODE_MODULES / "axe-core" / "axe.min.js").read_text(encoding="utf-8")
    web_browsers.start_watchdog()
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    if sys.argv[1:2] == ["--hold"]:
        # For Killed: a browser with the page open, until this process is killed.
        browser = web_browsers.launch(ENGINE, DEADLINE, NODE_MODULES)
        browser.open(PAGE_URL)
        print("ready", flush=True)
        signal.pause()
    if sys.argv[1:2] == ["--screenshots"]:
        screenshots(sys.argv[2])
        return
    # Warnings as the filters say (web_browsers leaves out Selenium's own deprecations): the
    # runner that records the results sets none of its own.
    test_results.main(sys.argv[:split], [ENGINE, sys.argv[split + 2]])


if __name__ == "__main__":
    main()
