// Firefox for the web suite, driven by puppeteer-core over WebDriver BiDi: one request a line
// on stdin, one answer a line on stdout, both JSON.
//
// Usage: node firefox_bridge.cjs PUPPETEER_CORE_DIR FIREFOX WIDTH HEIGHT light|dark on|off DEADLINE_MS
// (on or off: the page's scripts)
// A request is [operation, ...arguments]; its answer {value} or {error}. Scripts are function
// bodies as WebDriver runs them: they read `arguments` and return a value; an async one ends
// by calling its last argument.
"use strict";
const path = require("node:path");
const readline = require("node:readline");

const [puppeteerDir, firefox, width, height, scheme, scripts, deadline] = process.argv.slice(2);
const puppeteer = require(path.resolve(puppeteerDir));

// Called in the page as an expression: a function expression is not eval, which the page's
// Content-Security-Policy forbids.
const call = (body, args) => `(function () {\n${body}\n}).apply(null, ${JSON.stringify(args)})`;
const callAsync = (body, args) =>
  `new Promise((done) => (function () {\n${body}\n}).apply(null, ${JSON.stringify(args)}.concat([done])))`;

async function main() {
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: firefox,
    headless: true,
    protocolTimeout: Number(deadline),
    // 0 dark, 1 light, whatever the desktop says.
    extraPrefsFirefox: {
      "layout.css.prefers-color-scheme.content-override": scheme === "dark" ? 0 : 1,
      "javascript.enabled": scripts === "on",
    },
  });
  // In the tab that Firefox starts with, the document never has focus; a new tab's has.
  const [first] = await browser.pages();
  const page = await browser.newPage();
  await first.close();
  await page.setViewport({width: Number(width), height: Number(height)});
  page.setDefaultTimeout(Number(deadline));
  const element = async (selector, index) => (await page.$$(selector)).at(index);
  const center = async (selector) => {
    const box = await (await element(selector, 0)).boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  const operations = {
    open: (url) => page.goto(url, {waitUntil: "load"}).then(() => null),
    script: (body, args) => page.evaluate(call(body, args)),
    asyncScript: (body, args) => page.evaluate(callAsync(body, args)),
    preload: (source) => page.evaluateOnNewDocument(source).then(() => null),
    focus: (selector) => page.focus(selector),
    type: (text) => page.keyboard.type(text),
    press: (key) => page.keyboard.press(key),
    chord: async (modifier, key) => {
      await page.keyboard.down(modifier);
      await page.keyboard.press(key);
      await page.keyboard.up(modifier);
    },
    click: async (selector, index) => (await element(selector, index)).click(),
    tap: async (selector) => page.touchscreen.tap(...(await center(selector))),
    size: (w, h) => page.setViewport({width: w, height: h}),
    screenshot: (file) => page.screenshot({path: file, fullPage: false}).then(() => null),
  };
  const lines = readline.createInterface({input: process.stdin});
  for await (const line of lines) {
    const [operation, ...args] = JSON.parse(line);
    let answer;
    try {
      const value = await operations[operation](...args);
      answer = {value: value === undefined ? null : value};
    } catch (error) {
      answer = {error: String(error && error.stack ? error.stack : error)};
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
  }
  await browser.close();
}

main().then(() => process.exit(0), (error) => {
  process.stderr.write(`firefox_bridge: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
