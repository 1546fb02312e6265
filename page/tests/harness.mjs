// Drives the built page in Debian's headless Chromium against the scripted bridge.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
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

// A screenshot of the screen as it stands, then the accessibility check of the same screen:
// every screen the tests photograph is also held to the rules below.
export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  // Fonts first: a screenshot with a fallback face would show what no user sees.
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SHOTS, `${name}.png`), animations: "disabled" });
  await checkAccessibility(page, name);
}

// Colours are read from computed styles: let the transitions end first (the spinner and the
// lamp loop for ever and change no colour that text sits on).
export async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
// WCAG 2.1 levels A and AA, and axe's best practices.
export const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
// Rules set aside, each with the reason beside it. None so far.
const AXE_SET_ASIDE = {};

// Runs axe-core on the page as it stands and fails with every violation it finds.
export async function checkAccessibility(page, name) {
  await settled(page);
  // A string is evaluated by the DevTools protocol itself, so the page's script policy, which
  // allows only its own file, does not stop it.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(
    async ({ tags, setAside }) => {
      const rules = Object.fromEntries(Object.keys(setAside).map((id) => [id, { enabled: false }]));
      const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, rules, resultTypes: ["violations"] });
      return result.violations.map((v) => ({
        rule: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary?.replace(/\s+/g, " ")}`),
      }));
    },
    { tags: AXE_TAGS, setAside: AXE_SET_ASIDE },
  );
  if (violations.length > 0) assert.fail(`axe-core on ${name}:\n${JSON.stringify(violations, null, 1)}`);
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

// The page's accessibility tree as Chromium computes it for assistive technology (through the
// DevTools protocol): role, name and description of every node that is not ignored.
export async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((node) => !node.ignored)
      .map((node) => ({
        role: node.role?.value ?? "",
        name: node.name?.value ?? "",
        description: node.description?.value ?? "",
      }));
  } finally {
    await cdp.detach();
  }
}

// Waits until the tree holds a node with this role and name, and returns it; a description, when
// given, must match too (the live parts of a screen change after the phase does).
export async function waitAccessible(page, { role, name, description }) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    const nodes = (await accessibilityTree(page)).filter((node) => node.role === role);
    const found = nodes.find((node) => node.name === name && (description === undefined || node.description === description));
    if (found) return found;
    if (Date.now() > deadline) {
      assert.fail(`no ${role} "${name}"${description === undefined ? "" : ` described "${description}"`} in ${JSON.stringify(nodes)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// WCAG's contrast ratio of two computed colours ("rgb(r, g, b)"; an alpha, if any, is ignored,
// so pass only opaque colours).
export function contrast(first, second) {
  const luminance = (color) => {
    const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}
