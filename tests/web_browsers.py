"""The browsers that the web suite drives, each behind one small interface: Debian's headless
Chromium through ChromeDriver and WebKitGTK's MiniBrowser through WebKitWebDriver (both by
Selenium), and headless Firefox ESR through puppeteer-core over WebDriver BiDi (a node script,
tests/web_tools/firefox_bridge.cjs, spoken to in JSON lines).

Every process that a browser is made of carries MARK in its environment; a watchdog ends them
all once the suite's process is gone, however it ended (CTest ends a test that runs out of
time with SIGKILL, which no atexit handler outlives).
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.interaction import POINTER_TOUCH
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.keys import Keys

# Selenium 4.8's WebKitGTK driver uses its own deprecated arguments.
warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"selenium\.")

MARK = "TAUNT_WEB_SUITE"
ENGINES = ("chromium", "firefox", "webkit")
# The desktop window, and the phone's: a Pixel 8's width in CSS pixels.
DESKTOP = (1024, 768)
PHONE = (360, 740)
# The engines whose phone is that size alone, with no touch screen or phone's user agent to
# make at launch: size() turns a running desktop browser into one.
PHONE_IS_A_SIZE = {"firefox", "webkit"}
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

# The keys that cases press, by their names in the UI Events KeyboardEvent key values.
SELENIUM_KEYS = {"Enter": Keys.ENTER, "Backspace": Keys.BACKSPACE, "ArrowLeft": Keys.LEFT,
                 "End": Keys.END}


class Key(str):
    """A named key among typed text: Key("Enter")."""


def start_watchdog():
    """A process of its own session that waits for this one's end (the end of a pipe that only
    this process holds) and then kills every process that carries MARK, with their children."""
    token = f"{os.getpid()}-{time.time_ns()}"
    os.environ[MARK] = token
    read_end, write_end = os.pipe()
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "--watchdog", token],
                     stdin=read_end, start_new_session=True)
    os.close(read_end)
    # The write end stays open, and in no child, until this process ends.


def processes():
    """Each process's parent and whether it carries the token, as /proc tells them."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue  # ended meanwhile, or another user's
        found[int(entry)] = (parent, environment)
    return found


def family(found, roots, spared=frozenset()):
    """roots and every process below them in found (from processes()), leaving out spared and,
    through it, its children."""
    members = set(roots) - spared
    while True:
        more = {pid for pid, (parent, _) in found.items() if parent in members}
        more -= members | spared
        if not more:
            return members
        members |= more


def sweep(token):
    """Kills the processes that carry token and all their descendants: a browser may overwrite
    its environment's memory with its process title, but stays its driver's child."""
    wanted = f"{MARK}={token}".encode()
    for _ in range(10):
        found = processes()
        doomed = family(found, {pid for pid, (_, environment) in found.items()
                                if wanted in environment}, {os.getpid()})
        if not doomed:
            return
        for pid in doomed:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.2)


def watchdog(token):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while sys.stdin.buffer.read(4096):
        pass
    sweep(token)


class Unsupported(Exception):
    """What this engine's driver cannot do; the case that needs it is skipped for the reason."""


class Browser:
    """One browser with one tab. Scripts are function bodies as WebDriver runs them: they read
    `arguments` and return a value that JSON can carry; an async one ends by calling its last
    argument."""

    engine = None
    narrowest = None  # the narrowest window the engine makes, in CSS pixels
    cannot = {}  # what the driver cannot do, with the reason: "touch", "console log", ...

    def open(self, url):
        raise NotImplementedError

    def script(self, body, *args):
        raise NotImplementedError

    def async_script(self, body, *args):
        raise NotImplementedError

    def preload(self, source):
        """Runs source in every document this tab opens from now on, before the page's own
        scripts."""
        raise Unsupported(self.cannot.get("preload", "no preload script"))

    def keys(self, element_id, *parts):
        """Focuses the element and types each part: text, or a Key. Without an element, types
        at whatever has the focus."""
        raise NotImplementedError

    def ctrl(self, letter):
        """Ctrl with the letter, pressed on whatever has the focus."""
        raise NotImplementedError

    def click(self, selector, index=0):
        """A click on the middle of the element that a CSS selector finds, the first (or the
        one at index, -1 the last)."""
        raise NotImplementedError

    def tap(self, selector):
        raise NotImplementedError

    def size(self, width, height):
        """The window's size, or where a browser shows no window, its viewport's."""
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    def quit(self):
        raise NotImplementedError


class SeleniumBrowser(Browser):
    def __init__(self, driver, deadline):
        self.driver = driver
        driver.set_script_timeout(deadline)

    def open(self, url):
        self.driver.get(url)

    def script(self, body, *args):
        return self.driver.execute_script(body, *args)

    def async_script(self, body, *args):
        return self.driver.execute_async_script(body, *args)

    def keys(self, element_id, *parts):
        typed = "".join(SELENIUM_KEYS[part] if isinstance(part, Key) else part for part in parts)
        if element_id is None:
            ActionChains(self.driver).send_keys(typed).perform()
        else:
            self.driver.find_element("id", element_id).send_keys(typed)

    def ctrl(self, letter):
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(letter).key_up(
            Keys.CONTROL).perform()

    def click(self, selector, index=0):
        self.driver.find_elements("css selector", selector)[index].click()

    def tap(self, selector):
        if "touch" in self.cannot:
            raise Unsupported(self.cannot["touch"])
        touch = ActionBuilder(self.driver, mouse=PointerInput(POINTER_TOUCH, "finger"))
        touch.pointer_action.move_to(self.driver.find_element("css selector", selector))
        touch.pointer_action.pointer_down().pointer_up()
        touch.perform()

    def size(self, width, height):
        self.driver.set_window_size(max(width, self.narrowest), height)

    def screenshot(self, path):
        self.driver.save_screenshot(str(path))

    def quit(self):
        self.driver.quit()


class Chromium(SeleniumBrowser):
    """Debian's headless Chromium with an empty profile of its own."""

    engine = "chromium"
    narrowest = 360

    def __init__(self, deadline, size=DESKTOP, dark=False, javascript=True):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        self.profile = tempfile.TemporaryDirectory(prefix="taunt-web-")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile.name):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        if size[0] < DESKTOP[0]:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": size[0], "height": size[1], "pixelRatio": 3.0,
                                  "touch": True},
                "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile"})
        else:
            options.add_argument(f"--window-size={size[0]},{size[1]}")
        if not javascript:
            options.add_experimental_option(
                "prefs", {"profile.managed_default_content_settings.javascript": 2})
        super().__init__(webdriver.Chrome(service=ChromeService(shutil.which("chromedriver")),
                                          options=options), deadline)
        if dark:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": "dark"}]})

    def preload(self, source):
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": source})

    def quit(self):
        super().quit()
        self.profile.cleanup()


class WebKit(SeleniumBrowser):
    """WebKitGTK's MiniBrowser, on an X display of its own (Xvfb)."""

    engine = "webkit"
    narrowest = 447
    cannot = {"touch": "WebKitWebDriver has no touch input (its pointer actions are the mouse's)",
              "preload": "WebKitWebDriver has no command to run a script before the page's own"}

    def __init__(self, deadline, size=DESKTOP, dark=False, javascript=True, compositing=False):
        # Xvfb names the display it found free on the pipe.
        read_end, write_end = os.pipe()
        self.display = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                         "-screen", "0", "1280x1024x24"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as named:
            display = named.readline().strip().decode()
        if not display:
            self.display.kill()
            raise RuntimeError("Xvfb named no display")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        if dark:
            options.add_argument("--dark-mode")
        if not javascript:
            options.add_argument("--enable-javascript=false")
        # Selenium 4.8 starts WebKitWebDriver, and so the browser, with this process's
        # environment. With no GPU here, accelerated compositing runs on Mesa's software GL: it
        # only paints, and took 40 % of the suite's processor time. A user's browser has it,
        # and without it a Ctrl+C during a long output is drawn later, so the benchmark asks
        # for it.
        os.environ["DISPLAY"] = ":" + display
        if compositing:
            os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        else:
            os.environ["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        try:
            super().__init__(webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"),
                                                 options=options), deadline)
            self.driver.set_window_size(max(size[0], self.narrowest), size[1])
        except BaseException:
            self.display.kill()
            self.display.wait()
            raise

    def click(self, selector, index=0):
        # WebKitWebDriver aims at the middle of an element's whole box, which for text wrapped
        # over several lines may be no part of it; WebDriver's in-view centre point is that of
        # the first of its client rects, where the mouse goes here, once the element is
        # scrolled into view as WebDriver's element click does first.
        x, y = self.script("""
            const all = document.querySelectorAll(arguments[0]);
            const element = all[arguments[1] < 0 ? all.length + arguments[1] : arguments[1]];
            element.scrollIntoView({block: "nearest", inline: "nearest"});
            const rect = element.getClientRects()[0];
            return [Math.floor(rect.left + rect.width / 2), Math.floor(rect.top + rect.height / 2)];
            """, selector, index)
        mouse = ActionBuilder(self.driver)
        mouse.pointer_action.move_to_location(x, y).click()
        mouse.perform()

    def quit(self):
        try:
            super().quit()
        finally:
            self.display.kill()
            self.display.wait()


class Firefox(Browser):
    """Firefox ESR, headless, through tests/web_tools/firefox_bridge.cjs."""

    engine = "firefox"
    narrowest = 360
    bridge = pathlib.Path(__file__).resolve().parent / "web_tools" / "firefox_bridge.cjs"

    def __init__(self, deadline, node_modules, size=DESKTOP, dark=False, javascript=True):
        self.process = subprocess.Popen(
            ["node", str(self.bridge), str(pathlib.Path(node_modules) / "puppeteer-core"),
             shutil.which("firefox-esr"), str(size[0]), str(size[1]), "dark" if dark else "light",
             "on" if javascript else "off", str(int(deadline * 1000))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.call("script", "return null", [])  # launched, or the bridge's error

    def call(self, operation, *args):
        self.process.stdin.write(json.dumps([operation, *args]).encode() + b"\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError(f"firefox_bridge ended (status {self.process.wait()})")
        answer = json.loads(answer)
        if "error" in answer:
            raise RuntimeError(f"firefox_bridge, {operation}: {answer['error']}")
        return answer["value"]

    def open(self, url):
        self.call("open", url)

    def script(self, body, *args):
        return self.call("script", body, list(args))

    def async_script(self, body, *args):
        return self.call("asyncScript", body, list(args))

    def preload(self, source):
        self.call("preload", source)

    def keys(self, element_id, *parts):
        if element_id is not None:
            self.call("focus", "#" + element_id)
        for part in parts:
            self.call("press" if isinstance(part, Key) else "type", part)

    def ctrl(self, letter):
        self.call("chord", "Control", letter)

    def click(self, selector, index=0):
        self.call("click", selector, index)

    def tap(self, selector):
        self.call("tap", selector)

    def size(self, width, height):
        self.call("size", width, height)

    def screenshot(self, path):
        self.call("screenshot", str(path))

    def quit(self):
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()


def launch(engine, deadline, node_modules, size=DESKTOP, dark=False, javascript=True,
           compositing=False):
    """A browser of the engine, with the window's (or viewport's) size, the colour scheme, and
    the page's scripts on or off (the driver's run all the same). compositing: WebKit's
    accelerated compositing, off unless asked for; Chromium and Firefox always composite."""
    if engine == "firefox":
        return Firefox(deadline, node_modules, size, dark, javascript)
    if engine == "webkit":
        return WebKit(deadline, size, dark, javascript, compositing)
    return Chromium(deadline, size, dark, javascript)


if __name__ == "__main__" and sys.argv[1:2] == ["--watchdog"]:
    watchdog(sys.argv[2])
