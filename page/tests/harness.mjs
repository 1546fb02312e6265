// Drives the built page in Debian's headless Chromium against the scripted bridge.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { startBridge } from "./bridge.mjs";

export const PAGE_BUILD = resolve(process.env.QOR_PAGE_BUILD ?? "../build/native/page");
export const SHOTS = resolve(process.env.QOR_PAGE_SCREENSHOTS ?? "../build/native/page-screenshots");
// Generous: CI runs the trees with ctest -j on two loaded cores.
export const WAIT = 30000;

export async function launch() {
  // Playwright gives every launch a fresh temporary profile (--user-data-dir) of its own.
  return chromium.launch({
    executablePath: process.env.QOR_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// One browser for the tests of a file (started before them, closed after them) and the session
// runner they share: a fresh page against a fresh scripted bridge, checked after the body for
// errors in the page and for requests the bridge refused.
export function sessions() {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return async function session(options, body) {
    const s = await open(browser, options);
    try {
      await body(s);
      assert.deepEqual(s.errors.map(String), []);
      // The page spoke only to its own folder, with the right host and no foreign origin.
      assert.deepEqual(s.bridge.rejected, []);
    } finally {
      await s.close();
    }
  };
}

export const INFO = {
  mode: "install",
  version: "2.4.0",
  relation: "fresh",
  installedVersion: null,
  dir: "C:\\Users\\Игорь\\AppData\\Local\\QOR",
  dirFixed: false,
  bytes: 148 * 1048576 + 5,
  groups: [
    { step: "program", bytes: 40 * 1048576 },
    { step: "base", bytes: 60 * 1048576 },
    { step: "model", bytes: 48 * 1048576 + 5 },
  ],
  autostart: true,
  desktop: true,
  running: false,
  hotkey: "F9",
  passive: false,
  round: true,
  dev: false,
};

export const UNINSTALL_INFO = {
  ...INFO,
  mode: "uninstall",
  relation: "fresh",
  dir: "C:\\Users\\Игорь\\AppData\\Local\\QOR",
  dirFixed: true,
  autostart: true,
  desktop: true,
};

// Opens the page against a new scripted bridge whose info answers with `info` (or a script).
// The tab is the browser's one tab, reused: a new bridge is a new origin, so nothing carries
// over from one session to the next, and opening a tab costs seconds on a loaded machine.
export async function open(browser, { info = INFO, script = {}, reducedMotion = "no-preference" } = {}) {
  const page = await tab(browser);
  const bridge = await startBridge(PAGE_BUILD);
  bridge.script("info", ...(Array.isArray(info) ? info : [{ value: info }]));
  for (const [command, answers] of Object.entries(script)) bridge.script(command, ...answers);
  await page.emulateMedia({ reducedMotion });
  const errors = [];
  const onError = (error) => errors.push(error);
  const onConsole = (line) => {
    if (line.type() === "error") errors.push(new Error(line.text()));
  };
  page.on("pageerror", onError);
  page.on("console", onConsole);
  await page.goto(bridge.url);
  return {
    page,
    bridge,
    errors,
    async close() {
      await page.goto("about:blank");
      page.off("pageerror", onError);
      page.off("console", onConsole);
      await bridge.close();
    },
  };
}

const tabs = new WeakMap();
async function tab(browser) {
  if (!tabs.has(browser)) {
    const context = await browser.newContext({ viewport: { width: 780, height: 500 }, deviceScaleFactor: 1, locale: "ru-RU" });
    tabs.set(browser, await context.newPage());
  }
  return tabs.get(browser);
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  // Fonts first: a screenshot with a fallback face would show what no user sees.
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SHOTS, `${name}.png`), animations: "disabled" });
}

// Text of one element as assistive technology reads it, blanks collapsed.
export async function text(page, selector) {
  return (await page.locator(selector).first().textContent({ timeout: WAIT })).replace(/\s+/g, " ").trim();
}

export async function waitPhase(page, phase) {
  await page.waitForSelector(`.shell[data-phase="${phase}"]`, { timeout: WAIT });
}

// The overall percentage as the progress bar announces it.
export async function valueNow(page) {
  return Number(await page.getAttribute('[role="progressbar"]', "aria-valuenow", { timeout: WAIT }));
}

export async function waitValueNow(page, value) {
  await page.waitForFunction(
    (v) => document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") === String(v),
    value,
    { timeout: WAIT },
  );
}
