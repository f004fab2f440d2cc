#!/usr/bin/env python3
"""The web page of the program in a real browser: Debian's headless Chromium, driven through
ChromeDriver by Selenium, typed at and tapped as a user would.

Usage: web_test.py [unittest options] -- PAGE
PAGE is the built page, taunt-<version>-web.html, opened from its file.
"""

import atexit
import os
import pathlib
import re
import shutil
import signal
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.interaction import POINTER_TOUCH
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from expected_texts import (CLOSING_PROMPT, ENTER_PROMPT, FIRST_VERDICT, INPUT_ENDED, INTERRUPTED,
                            NAME_LIMIT, NAME_PROMPT, NAME_TOO_LONG, head, insult, tail)

PAGE_URL = None
# Long enough for a loaded 2-core machine; every wait ends on its event well before (the
# longest, up to 255 MiB of output through the page, under a minute here).
DEADLINE = 900.0

INTERRUPT_STATUS = 130  # as a shell shows a death by SIGINT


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
# Text handed to the line as the browser hands a paste: a ClipboardEvent with the text.
PASTE = """
const data = new DataTransfer();
data.setData("text/plain", arguments[0] === null ? "a".repeat(arguments[1]) + "\\n" : arguments[0]);
const line = document.getElementById("line");
line.focus();
line.dispatchEvent(new ClipboardEvent("paste", {clipboardData: data, bubbles: true, cancelable: true}));
"""


def chromium(mobile=False, javascript=True):
    """A fresh headless Chromium with an empty profile of its own."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    profile = tempfile.TemporaryDirectory(prefix="taunt-web-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    if mobile:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 360, "height": 740, "pixelRatio": 3.0, "touch": True},
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile"})
    if not javascript:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_script_timeout(DEADLINE)
    # Ended from outside (CTest's timeout), the suite still ends the browser and its driver.
    atexit.register(driver.quit)
    return driver, profile


class PageCase(unittest.TestCase):
    """One browser for the class; every case opens the page afresh."""

    mobile = False

    @classmethod
    def setUpClass(cls):
        cls.driver, cls.profile = chromium(cls.mobile)

    @classmethod
    def tearDownClass(cls):
        atexit.unregister(cls.driver.quit)
        cls.driver.quit()
        cls.profile.cleanup()

    def setUp(self):
        self.driver.get(PAGE_URL)
        self.line = self.driver.find_element("id", "line")

    def page(self):
        shown = self.driver.execute_script(READ_PAGE)
        for stream in ("stdout", "stderr", "screen"):
            shown[stream] = shown[stream].encode()
        return shown

    def state(self):
        state = self.driver.execute_script(READ_STATE)
        state["tail"] = state["tail"].encode()
        return state

    def wait_for(self, what, condition):
        """Until condition holds for the page's state; then the whole page."""
        try:
            WebDriverWait(self.driver, DEADLINE, poll_frequency=0.1).until(
                lambda _: condition(self.state()))
        except TimeoutException:
            state = self.state()
            self.fail(f"no {what} within {DEADLINE} s; stdout ends {state['tail'][-200:]!r}, "
                      f"written {state['written']}, status {state['status']}")
        return self.page()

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
        self.line.send_keys(text + Keys.ENTER)

    def press_ctrl(self, key):
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(key).key_up(
            Keys.CONTROL).perform()

    def paste(self, text=None, repeated_a=0):
        self.driver.execute_script(PASTE, text, repeated_a)

    def assert_bytes(self, got, wanted, what):
        if got != wanted:
            at = next((i for i, (g, w) in enumerate(zip(got, wanted)) if g != w),
                      min(len(got), len(wanted)))
            self.fail(f"{what} differs at byte {at} of {len(got)} (wanted {len(wanted)}): "
                      f"got {got[max(0, at - 40):at + 40]!r}, "
                      f"wanted {wanted[max(0, at - 40):at + 40]!r}")

    def play(self, name, typed=True):
        """A whole dialogue with name, typed (or pasted, for what ChromeDriver cannot type):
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
        self.line.send_keys("Oxa" + Keys.LEFT + Keys.BACKSPACE + "l" + Keys.END + Keys.ENTER)
        self.wait_for_prompt(head(b"Ola"))

    def test_play_again(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.press_ctrl("c")
        self.assertEqual(self.wait_for_end()["status"], INTERRUPT_STATUS)
        again = self.driver.find_element("id", "again")
        self.assertTrue(again.is_displayed())
        again.click()
        # A fresh screen and a fresh run, to the end.
        shown = self.wait_for_prompt(NAME_PROMPT)
        self.assertEqual(shown["screen"], NAME_PROMPT)
        self.line = self.driver.find_element("id", "line")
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
        self.driver.execute_script("""
            window.copied = [];
            addEventListener("copy", (event) => copied.push(
              [document.getSelection().toString(), event.defaultPrevented]));
            document.getSelection().selectAllChildren(document.getElementById('screen'));""")
        self.press_ctrl("c")
        self.assertEqual(self.driver.execute_script("return copied"),
                         [[NAME_PROMPT.decode(), False]])
        self.driver.execute_script("document.getSelection().removeAllRanges()")
        self.line.click()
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
            self.driver.execute_async_script("nextTurn().then(arguments[0])")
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
        # 1 MiB pasted: up to 255 MiB of output, of which the screen keeps the end.
        name = b"a" * (1024 * 1024)
        self.wait_for_prompt(NAME_PROMPT)
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.type_line("")
        shown = self.wait_for("closing prompt", lambda state: state["waiting"] and
                              state["tail"].endswith(CLOSING_PROMPT))
        count = count_of(shown["stdout"])
        self.assertTrue(1 <= count <= 255, f"count {count}")
        self.assertEqual(shown["written"][1], len(dialogue(name, count)))
        # The screen keeps the end of the output, a little less than 1 Mi characters of it.
        wanted_end = head(name) + insult(name) * min(count, 2) + tail(count)
        self.assertTrue(wanted_end.endswith(shown["stdout"]) and
                        len(shown["stdout"]) > 512 * 1024, len(shown["stdout"]))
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
    mobile = True

    def test_narrow_screen_and_touch(self):
        self.wait_for_prompt(NAME_PROMPT)
        for attribute, value in (("autocapitalize", "off"), ("autocorrect", "off"),
                                 ("spellcheck", "false")):
            self.assertEqual(self.line.get_dom_attribute(attribute), value)
        name = b"x" * 300  # an insult line far wider than the screen
        self.type_line(name.decode())
        self.wait_for_prompt(head(name))
        self.type_line("")
        self.wait_for_insults(name)
        width = self.driver.execute_script(
            "return [document.documentElement.scrollWidth, window.innerWidth]")
        self.assertLessEqual(width[0], width[1], "the page scrolls sideways")
        button = self.driver.find_element("id", "interrupt")
        self.assertGreaterEqual(button.size["height"], 44, "too small a target for a finger")
        touch = ActionBuilder(self.driver, mouse=PointerInput(POINTER_TOUCH, "finger"))
        touch.pointer_action.move_to(button).pointer_down().pointer_up()
        touch.perform()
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


IS_FOCUSED = 'return document.activeElement === document.getElementById("line")'


class Focus(PageCase):
    def test_click_on_the_output_text_keeps_the_keys(self):
        # A click lands on the text's span, not on the screen around it.
        self.wait_for_prompt(NAME_PROMPT)
        self.driver.find_element("css selector", "#screen span.stdout").click()
        self.assertTrue(self.driver.execute_script(IS_FOCUSED), "the line lost the focus")
        # Typed at whatever has the focus, as a user types.
        ActionChains(self.driver).send_keys("Ola" + Keys.ENTER).perform()
        self.wait_for_prompt(head(b"Ola"))
        self.driver.find_elements("css selector", "#screen span.stdout")[-1].click()
        self.press_ctrl("c")
        self.assertEqual(self.wait_for_end()["status"], INTERRUPT_STATUS)

    def test_one_heading(self):
        # What a screen reader lists the page by: one first-level heading, in its tree (not
        # display: none or visibility: hidden), with words in it.
        headings = self.driver.execute_script("""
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
        try:
            WebDriverWait(self.driver, DEADLINE, poll_frequency=0.1).until(
                lambda _: self.driver.execute_script(READ_CONTROLS)["failure"] != "")
        except TimeoutException:
            self.fail(f"no failure shown within {DEADLINE} s: "
                      f"{self.driver.execute_script(READ_CONTROLS)}")
        return self.driver.execute_script(READ_CONTROLS)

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
                self.driver.get(page_copy(copy, script))
                controls = self.wait_for_failure()
                self.assertTrue(self.driver.find_element("id", "failure").is_displayed())
                self.assertFalse(controls["line"], "a line to type into")
                self.assertFalse(controls["interrupt"], "a Ctrl+C button")
                self.assertEqual(self.page()["stdout"], stdout)


class NoScript(unittest.TestCase):
    def test_javascript_off(self):
        driver, profile = chromium(javascript=False)
        self.addCleanup(profile.cleanup)
        self.addCleanup(atexit.unregister, driver.quit)
        self.addCleanup(driver.quit)
        driver.get(PAGE_URL)
        # ChromeDriver still runs its own scripts in a page whose scripts are off.
        self.assertFalse(driver.execute_script("return typeof start === 'function'"),
                         "the page's script ran")
        said = driver.execute_script("""
            return Array.from(document.querySelectorAll("noscript *"))
              .filter((e) => e.getClientRects().length > 0).map((e) => e.textContent).join("");""")
        self.assertNotEqual(said.strip(), "", "no message")
        # Nothing to type into, press or send: a form's Enter would load the page again.
        controls = driver.execute_script("""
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
        return self.driver.execute_script(HEARD)

    def assert_heard(self, said, texts):
        self.assertLessEqual(len(said), 2000, f"{len(said)} characters: {said[:200]!r}")
        for text in texts:
            self.assertIn(text.decode().strip(), said)

    def test_each_output_in_brief(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.driver.execute_script(HEAR)
        # A report: Ctrl+C at the name prompt.
        self.press_ctrl("c")
        self.wait_for_end()
        self.assert_heard(self.heard(), [INTERRUPTED])
        self.driver.find_element("id", "again").click()
        self.wait_for_prompt(NAME_PROMPT)
        self.assert_heard(self.heard(), [NAME_PROMPT])
        # A 1 MiB name: its echo, the verdict, up to 255 insult lines of 1 MiB each.
        name = b"a" * (1024 * 1024)
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.assert_heard(self.heard(), [FIRST_VERDICT, ENTER_PROMPT])
        self.type_line("")
        count = self.wait_for_insults(name)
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
            self.driver.find_element("id", "interrupt").click()

        for how in (key, button):
            with self.subTest(how.__name__), tempfile.TemporaryDirectory(prefix="taunt-web-") as copy:
                self.driver.get(page_copy(copy, self.HOLD))
                WebDriverWait(self.driver, DEADLINE).until(lambda d: d.execute_script(
                    "return document.readyState === 'complete'"))
                # The program's script has run, and its module waits to be let go.
                self.assertEqual(self.driver.execute_script(
                    "return [typeof createTaunt, typeof releaseProgram]"), ["function", "function"])
                how()
                self.driver.execute_script("releaseProgram()")
                shown = self.wait_for("end of the run, or a prompt", lambda state:
                                      state["status"] is not None or state["waiting"])
                self.assertEqual(shown["status"], INTERRUPT_STATUS)
                self.assertEqual(shown["screen"], b"^C\n" + INTERRUPTED)
                # A program let go on from its start would have written its prompt by the
                # time this turn of the event loop comes.
                self.driver.execute_async_script("nextTurn().then(arguments[0])")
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


class LongOutput(PageCase):
    def test_long_output_in_bounded_pieces(self):
        # A 1 MiB name comes from the writer in one piece of 1 MiB, each insult line.
        name = b"a" * (1024 * 1024)
        self.wait_for_prompt(NAME_PROMPT)
        self.driver.execute_script(WATCH_LAYOUT)
        self.paste(None, len(name))
        self.wait_for("enter prompt", lambda state: state["waiting"] and
                      state["written"][1] == len(head(name)))
        self.type_line("")
        count = self.wait_for_insults(name)
        self.type_line("")
        self.assertEqual(self.wait_for_end()["status"], 0)
        layout = self.driver.execute_script("return layout")
        # The page gives way after each write it is shown, so none may hold more than a piece.
        self.assertLessEqual(layout["largestWrite"], PIECE, layout)
        self.assertGreaterEqual(layout["writes"], count * len(name) // PIECE, layout)
        # Nor may one block lay out much more than that (the scrollback holds 1 Mi characters).
        self.assertLessEqual(layout["largestInline"], 2 * PIECE, layout)


# Where the line's focus outline begins, and where the text before it ends, in CSS pixels.
OUTLINE = """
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
return {focused: line.matches(":focus"), outline: style.outlineStyle, letterRight: last.right,
        letterTop: last.top, outlineLeft: box.left - reach, lineTop: box.top};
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
    def setUp(self):
        size = self.driver.get_window_size()
        self.addCleanup(self.driver.set_window_size, size["width"], size["height"])
        self.driver.set_window_size(1024, 768)
        super().setUp()

    def test_line_holds_a_long_name(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.line.send_keys("x" * 60)
        width = self.driver.execute_script("""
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
        shown = self.driver.execute_script(OUTLINE)
        self.assertTrue(shown["focused"] and shown["outline"] != "none", shown)
        self.assertLess(abs(shown["letterTop"] - shown["lineTop"]), 40, "not one line: " + str(shown))
        self.assertGreaterEqual(shown["outlineLeft"], shown["letterRight"] + 1,
                                "the focus outline touches the prompt's last letter")
        room = self.driver.execute_async_script(BELOW_CONTROLS)
        self.assertGreater(room["scrolled"], 0, room)
        self.assertGreaterEqual(room["below"], 8, "the controls sit on the window's edge")


class NarrowLine(PageCase):
    mobile = True

    def test_long_name_on_a_phone(self):
        self.wait_for_prompt(NAME_PROMPT)
        self.line.send_keys("x" * 60)
        # Against the layout viewport's width: a phone's browser widens innerWidth to the
        # content's and zooms out.
        width = self.driver.execute_script("""
            return [document.documentElement.scrollWidth, document.documentElement.clientWidth,
                    document.getElementById("line").getBoundingClientRect().right];""")
        self.assertLessEqual(width[0], width[1], "the page scrolls sideways")
        self.assertLessEqual(width[2], width[1], "the line passes the window's edge")

    def test_tap_on_the_output_text_keeps_the_keys(self):
        self.wait_for_prompt(NAME_PROMPT)
        touch = ActionBuilder(self.driver, mouse=PointerInput(POINTER_TOUCH, "finger"))
        touch.pointer_action.move_to(
            self.driver.find_element("css selector", "#screen span.stdout")).pointer_down().pointer_up()
        touch.perform()
        self.assertTrue(self.driver.execute_script(IS_FOCUSED), "the line lost the focus")
        ActionChains(self.driver).send_keys("Ola" + Keys.ENTER).perform()
        self.wait_for_prompt(head(b"Ola"))


def main():
    global PAGE_URL
    if "--" not in sys.argv or len(sys.argv) != sys.argv.index("--") + 2:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    PAGE_URL = pathlib.Path(sys.argv[split + 1]).resolve().as_uri()
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    unittest.main(argv=sys.argv[:split], verbosity=2)


if __name__ == "__main__":
    main()
