// Plays the person at the setup's page for an end-to-end test: reads one JSON request a line
// from stdin, does it in headless Chromium, and answers one JSON line on stdout
// ({"ok":true,"value":...} or {"ok":false,"error":"..."}). The test on the other end starts the
// real setup, reads the page's address, and asks for clicks, keys and texts as a user would act.
//   {"op":"open","url":"http://127.0.0.1:.../setup.html","reducedMotion":"reduce"}
//   {"op":"phase","phase":"welcome"}          waits until the page is in that phase
//   {"op":"text","selector":"h1"}             the element's text, blanks collapsed
//   {"op":"click","role":"button","name":"Установить","within":".form"}
//   {"op":"check","name":"Удалить и настройки","value":true}
//   {"op":"press","key":"Escape"}
//   {"op":"shot","name":"e2e-done"}
//   {"op":"transport"}                        the transport's checks against this setup
//   {"op":"reload"}                           reloads the page, as F5 or a view made anew would
//   {"op":"waitText","selector":".step-line","text":"Закрываю"}  waits until the text holds it
//   {"op":"quit"}
import { createInterface } from "node:readline";
import { WAIT, launch, shot } from "./harness.mjs";
import { checkTransport } from "./transport.mjs";

const browser = await launch();
const context = await browser.newContext({ viewport: { width: 780, height: 500 }, deviceScaleFactor: 1, locale: "ru-RU" });
const page = await context.newPage();
const errors = [];
page.on("pageerror", (error) => errors.push(String(error)));
let url = "";

const ops = {
  async open({ url: address, reducedMotion = "reduce" }) {
    url = address;
    await page.emulateMedia({ reducedMotion });
    await page.goto(address);
    return null;
  },
  async phase({ phase, timeout = WAIT * 4 }) {
    await page.waitForSelector(`.shell[data-phase="${phase}"]`, { timeout });
    return phase;
  },
  async text({ selector }) {
    const found = await page.locator(selector).first().textContent({ timeout: WAIT });
    return found.replace(/\s+/g, " ").trim();
  },
  async texts({ selector }) {
    return (await page.locator(selector).allTextContents()).map((t) => t.replace(/\s+/g, " ").trim());
  },
  // `within` narrows the search: the chrome's close button and a screen's own share a name.
  async click({ role = "button", name, within = "body" }) {
    await page.locator(within).getByRole(role, { name, exact: true }).click({ timeout: WAIT });
    return null;
  },
  async check({ name, value }) {
    await page.getByRole("switch", { name: new RegExp(name) }).setChecked(value, { timeout: WAIT });
    return value;
  },
  async press({ key }) {
    await page.keyboard.press(key);
    return null;
  },
  async shot({ name }) {
    await shot(page, name);
    return name;
  },
  async reload() {
    await page.reload();
    return null;
  },
  async waitText({ selector, text, timeout = WAIT * 4 }) {
    await page.locator(selector).filter({ hasText: text }).first().waitFor({ timeout });
    return text;
  },
  async transport() {
    await checkTransport(url);
    return null;
  },
  async errors() {
    return errors;
  },
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const request = JSON.parse(line);
  if (request.op === "quit") break;
  let answer;
  try {
    const op = ops[request.op];
    if (!op) throw new Error(`no such op: ${request.op}`);
    answer = { ok: true, value: await op(request) };
  } catch (error) {
    answer = { ok: false, error: String(error?.message ?? error) };
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
}
await browser.close();
// stdin is still open on the test's side: end here rather than wait for it.
process.exit(0);
