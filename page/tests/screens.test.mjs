// The screens before any command runs: loading, the start-up failure, welcome in every relation
// and in uninstall mode, the texts derived from the record, the chrome and the keyboard.
import assert from "node:assert/strict";
import { test } from "node:test";
import { held } from "./bridge.mjs";
import {
  INFO,
  UNINSTALL_INFO,
  accessibilityTree,
  checkAccessibility,
  contrast,
  sessions,
  settled,
  shot,
  text,
  waitAccessible,
  waitPhase,
} from "./harness.mjs";

const session = sessions();

test("loading: subscribed before info, window shown, waiting texts; closing works before the record", async () => {
  const answer = held();
  await session({ info: [{ hold: answer }] }, async ({ page, bridge }) => {
    await bridge.until(() => bridge.callsOf("info").length === 1, "info");
    // The stream was open before info was asked for, and the window shown before that.
    assert.equal(bridge.streamCount(), 1);
    assert.deepEqual(bridge.windowOps.slice(0, 2), ["show", "focus"]);
    assert.equal(await text(page, ".waiting-line"), "Проверяю установщик…");
    assert.equal(
      await text(page, ".form .lead"),
      "Если есть новая версия, скачаю её перед установкой. Это окно можно закрыть.",
    );
    assert.equal(await page.title(), "Установка QOR");
    // The waiting line is the heading that names the form.
    await waitAccessible(page, { role: "heading", name: "Проверяю установщик…" });
    await waitAccessible(page, { role: "region", name: "Проверяю установщик…" });
    assert.equal(await page.getAttribute("html", "lang"), "ru");
    await shot(page, "01-loading");
    await page.getByRole("button", { name: "Закрыть" }).click();
    await bridge.until(() => bridge.windowOps.includes("close"), "close");
    answer.release({ value: INFO });
    await waitPhase(page, "welcome");
  });
});

test("info fails: the start-up failure screen with the error, no retry, the log button", async () => {
  const error = "Установщик не прочёл, что установлено: отказано в доступе";
  await session({ info: [{ error }] }, async ({ page, bridge }) => {
    await waitPhase(page, "failed");
    assert.equal(await text(page, "h1"), "Установщик не запустился");
    assert.equal(await text(page, '[role="alert"]'), error);
    assert.equal(await text(page, ".caption-text"), "Ошибка");
    assert.equal(await page.getByRole("button", { name: "Повторить" }).count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Закрыть");
    assert.equal(await text(page, ".screen-text"), "Сбой");
    assert.equal(await text(page, ".screen-footer"), "подробности справа");
    await shot(page, "02-start-failed");
    await page.getByRole("button", { name: "Журнал" }).click();
    await bridge.until(() => bridge.callsOf("open_log").length === 1, "open_log");
  });
});

const RELATIONS = [
  {
    relation: "fresh",
    installedVersion: null,
    caption: "Установка",
    button: "Установить",
    working: "Устанавливаю QOR",
    display: "К установке",
    lead: "Уставы, памятки и формы фракций в окне поверх игры. Открывается клавишей F9.",
  },
  {
    relation: "upgrade",
    installedVersion: "2.3.1",
    caption: "Обновление",
    button: "Обновить",
    working: "Обновляю до 2.4.0",
    display: "К обновлению",
    lead: "Стоит 2.3.1, это 2.4.0. Настройки и данные форм останутся.",
  },
  {
    relation: "same",
    installedVersion: "2.4.0",
    caption: "Переустановка",
    button: "Переустановить",
    working: "Переустанавливаю QOR",
    display: "К переустановке",
    lead: "Версия 2.4.0 уже стоит. Переустановка вернёт файлы программы, настройки останутся.",
  },
  {
    relation: "downgrade",
    installedVersion: "3.0.0",
    caption: "Другая версия",
    button: "Поставить 2.4.0",
    working: "Ставлю 2.4.0",
    display: "К замене",
    lead: "Стоит более новая 3.0.0. Поставить вместо неё 2.4.0? Настройки останутся.",
  },
  {
    relation: "unknown",
    installedVersion: null,
    caption: "Установка",
    button: "Установить",
    working: "Устанавливаю QOR",
    display: "К установке",
    lead: "QOR уже стоит. Установщик заменит его версией 2.4.0, настройки останутся.",
  },
  {
    relation: "latest",
    installedVersion: null,
    caption: "Обновление",
    button: "Обновить",
    working: "Ставлю последнюю версию",
    display: "К обновлению",
    lead: "Стоит QOR. Установщик скачает последнюю версию, настройки и данные форм останутся.",
  },
  {
    relation: "latest",
    installedVersion: "2.3.1",
    caption: "Обновление",
    button: "Обновить",
    working: "Ставлю последнюю версию",
    display: "К обновлению",
    lead: "Стоит 2.3.1. Установщик скачает последнюю версию, настройки и данные форм останутся.",
  },
];

test("welcome in install mode, every relation: caption, lead, button, device, working title", async () => {
  for (const row of RELATIONS) {
    const info = { ...INFO, relation: row.relation, installedVersion: row.installedVersion };
    const answer = held();
    await session({ info, script: { install: [{ hold: answer }] } }, async ({ page, bridge }) => {
      const name = `${row.relation}/${row.installedVersion}`;
      await waitPhase(page, "welcome");
      assert.equal(await text(page, ".caption-text"), row.caption, name);
      assert.equal(await text(page, "h1"), "QOR", name);
      assert.equal(await text(page, ".form .lead"), row.lead, name);
      assert.equal(await text(page, ".screen-text"), row.display, name);
      assert.equal(await text(page, ".screen-footer"), "149 МБ · F9", name);
      assert.equal(await text(page, ".meta"), "149 МБ на диске C:", name);
      assert.equal(await page.locator(".standby").count(), 1, name);
      // The main button has the focus from the start.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), row.button, name);
      await shot(page, `10-welcome-${row.relation}${row.installedVersion ? "-" + row.installedVersion : ""}`);
      await page.keyboard.press("Enter");
      await waitPhase(page, "working");
      assert.equal(await text(page, "h1"), row.working, name);
      assert.equal(await page.getAttribute('[role="progressbar"]', "aria-label"), row.working, name);
      await bridge.until(() => bridge.callsOf("install").length === 1, "install");
      answer.release({ error: "x" });
      await waitPhase(page, "failed");
    });
  }
});

test("welcome notes and options: running product, dev badge, a fixed folder, a record's switch values", async () => {
  const info = {
    ...INFO,
    relation: "upgrade",
    installedVersion: "2.3.1",
    running: true,
    dev: true,
    dirFixed: true,
    autostart: false,
    desktop: true,
    hotkey: "Ctrl+Shift+Q",
    dir: "\\\\server\\share\\QOR",
  };
  await session({ info, script: { install: [{ value: { launched: true, version: "2.4.0" } }] } }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, ".notice"), "QOR запущен: установщик закроет его и запустит снова.");
    assert.equal(await text(page, ".badge"), "dev");
    assert.equal(await page.getByRole("button", { name: "Изменить" }).count(), 0);
    assert.equal(await page.getByRole("switch", { name: /Запускать вместе с Windows/ }).isChecked(), false);
    assert.equal(await page.getByRole("switch", { name: /Ярлык на рабочем столе/ }).isChecked(), true);
    // A folder without a drive letter shows the size alone.
    assert.equal(await text(page, ".meta"), "149 МБ");
    assert.deepEqual(await page.locator(".screen-footer").innerText(), "149 МБ · Ctrl+Shift+Q");
    await shot(page, "11-welcome-running-dev-fixed");
    await page.getByRole("switch", { name: /Ярлык на рабочем столе/ }).uncheck();
    await page.getByRole("button", { name: "Обновить" }).click();
    await bridge.until(() => bridge.callsOf("install").length === 1, "install");
    assert.deepEqual(bridge.callsOf("install")[0].args, { dir: "\\\\server\\share\\QOR", autostart: false, desktop: false });
    await waitPhase(page, "done");
    assert.equal(await text(page, "h1"), "QOR Dev обновлён до 2.4.0");
  });
});

test("fresh record: both switches on, path shortened with its full text as tooltip, sizes of 0 and 1 byte", async () => {
  const dir = "C:\\Games\\Tools\\Overlay\\QOR\\bin1"; // 31 characters, five parts
  const info = {
    ...INFO,
    dir,
    bytes: 1,
    groups: [
      { step: "program", bytes: 1 },
      { step: "base", bytes: 0 },
    ],
  };
  await session({ info }, async ({ page }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, ".path-short"), "C:\\…\\Overlay\\QOR\\bin1");
    assert.equal(await page.getAttribute(".path", "title"), dir);
    assert.equal(await text(page, ".meta"), "1 МБ на диске C:");
    assert.equal(await page.getByRole("switch", { name: /Запускать вместе с Windows/ }).isChecked(), true);
    assert.equal(await page.getByRole("switch", { name: /Ярлык на рабочем столе/ }).isChecked(), true);
  });
  const whole = "C:\\Games-and-tools\\Overlay\\QOR1"; // 31 characters, four parts
  await session({ info: { ...info, dir: whole, bytes: 0 } }, async ({ page }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, ".path-short"), whole);
    assert.equal(await text(page, ".meta"), "0 МБ на диске C:");
  });
});

test("uninstall welcome: title, lead, data switch, running note, Отмена closes", async () => {
  await session({ info: { ...UNINSTALL_INFO, running: true } }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, ".caption-text"), "Удаление");
    assert.equal(await text(page, "h1"), "Удалить QOR?");
    assert.equal(await text(page, ".form .lead"), "Уйдут программа 2.4.0, её ярлыки и автозапуск.");
    const data = page.getByRole("switch", { name: /Удалить и настройки/ });
    assert.equal(await data.isChecked(), false);
    assert.equal(
      await page.evaluate(() => document.getElementById("removeData-help")?.textContent),
      "Клавишу, масштаб, отдел, данные форм, смену в таймере и журнал работы.",
    );
    assert.equal(await text(page, ".notice"), "QOR сейчас запущен: удаление его закроет.");
    assert.equal(await text(page, ".screen-text"), "К удалению");
    assert.equal(await text(page, ".screen-footer"), "149 МБ");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Удалить");
    await shot(page, "20-welcome-uninstall");
    await page.getByRole("button", { name: "Отмена" }).click();
    await bridge.until(() => bridge.windowOps.includes("close"), "close");
  });
  await session({ info: { ...UNINSTALL_INFO, dev: true } }, async ({ page }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, "h1"), "Удалить QOR Dev?");
    assert.equal(await page.locator(".notice").count(), 0);
  });
});

test("chrome: minimise, close, drag from the surface only, Escape closes outside work", async () => {
  await session({}, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    await page.getByRole("button", { name: "Свернуть" }).click();
    await bridge.until(() => bridge.windowOps.includes("minimize"), "minimize");
    // A press on the caption or the empty form moves the window; one on a control does not.
    await page.mouse.move(300, 20);
    await page.mouse.down();
    await page.mouse.up();
    await bridge.until(() => bridge.windowOps.filter((op) => op === "start_dragging").length === 1, "drag");
    for (const selector of [".path", "kbd", 'label[for="desktop"]', ".window-button"]) {
      const box = await page.locator(selector).first().boundingBox();
      await page.mouse.click(box.x + 2, box.y + box.height / 2);
    }
    // A right-button press never drags.
    await page.mouse.click(300, 20, { button: "right" });
    await page.mouse.move(600, 360);
    await page.mouse.down();
    await page.mouse.up();
    await bridge.until(() => bridge.windowOps.filter((op) => op === "start_dragging").length === 2, "second drag");
    assert.equal(bridge.windowOps.filter((op) => op === "start_dragging").length, 2);
    await page.keyboard.press("Escape");
    await bridge.until(() => bridge.windowOps.includes("close"), "close on Escape");
  });
});

test("keyboard alone: every control reachable with a name and a role, switches toggled with Space", async () => {
  await session({}, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    const order = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      order.push(
        await page.evaluate(() => {
          const e = document.activeElement;
          const label = e.getAttribute("aria-label") ?? (e.labels?.[0]?.querySelector(".option-label")?.textContent || e.textContent);
          return `${e.getAttribute("role") ?? e.tagName.toLowerCase()}:${label}`;
        }),
      );
    }
    // Tab runs from the main button round the page and back.
    assert.deepEqual(order, [
      "button:Свернуть",
      "button:Закрыть",
      "switch:Запускать вместе с Windows",
      "switch:Ярлык на рабочем столе",
      "button:Изменить",
      "button:Установить",
      "button:Свернуть",
      "button:Закрыть",
    ]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    assert.equal(await page.getByRole("switch", { name: /Ярлык на рабочем столе/ }).isChecked(), false);
    // The accessibility tree names every control.
    const snapshot = await page.locator("body").ariaSnapshot();
    for (const line of [
      'button "Свернуть"',
      'button "Закрыть"',
      'switch "Запускать вместе с Windows',
      'switch "Ярлык на рабочем столе',
      'button "Изменить"',
      'button "Установить"',
      'heading "QOR"',
    ]) {
      assert.ok(snapshot.includes(line), `${line} in\n${snapshot}`);
    }
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await bridge.until(() => bridge.windowOps.includes("close"), "close by keyboard");
  });
});

test("layout: 780 x 500 exactly, nothing scrolls, the fonts are the embedded ones", async () => {
  await session({ info: { ...INFO, running: true, relation: "downgrade", installedVersion: "3.0.0" } }, async ({ page }) => {
    await waitPhase(page, "welcome");
    const layout = await page.evaluate(async () => {
      await document.fonts.ready;
      const overflowing = [...document.querySelectorAll(".form, .device, .body, .shell, .footer")]
        .filter((e) => e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.className);
      const shell = document.querySelector(".shell").getBoundingClientRect();
      return {
        overflowing,
        shell: [shell.width, shell.height],
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        ui: document.fonts.check('16px "Onest Variable"', "Яя Qq"),
        mono: document.fonts.check('16px "JetBrains Mono Variable"', "Яя Qq"),
        loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family).sort(),
        background: getComputedStyle(document.querySelector(".shell")).backgroundColor,
      };
    });
    assert.deepEqual(layout.overflowing, []);
    assert.deepEqual(layout.shell, [780, 500]);
    assert.deepEqual(layout.scroll, [780, 500]);
    assert.ok(layout.ui && layout.mono);
    assert.deepEqual(layout.loaded, ['"JetBrains Mono Variable"', '"Onest Variable"'].map((f) => f.replaceAll('"', "")));
    assert.equal(layout.background, "rgb(20, 23, 29)");
  });
});

test("square corners when the record says Windows refused rounded ones", async () => {
  await session({ info: { ...INFO, round: false } }, async ({ page }) => {
    await waitPhase(page, "welcome");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".shell")).borderTopLeftRadius), "0px");
  });
  await session({}, async ({ page }) => {
    await waitPhase(page, "welcome");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".shell")).borderTopLeftRadius), "8px");
  });
});

test("assistive technology: switches named by their label and described by their help, the folder's full path", async () => {
  const dir = "C:\\Users\\Игорь\\AppData\\Local\\Programs\\Verrin Studio\\QOR Overlay"; // shortened on screen
  const full = () => page.locator(".path-full").boundingBox();
  let page;
  await session({ info: { ...INFO, dir, running: true } }, async (s) => {
    page = s.page;
    await waitPhase(page, "welcome");
    await waitAccessible(page, { role: "switch", name: "Запускать вместе с Windows", description: "Ждёт клавишу в трее у часов." });
    await waitAccessible(page, { role: "switch", name: "Ярлык на рабочем столе", description: "В меню «Пуск» он будет в любом случае." });
    await waitAccessible(page, { role: "group", name: "Папка" });
    await waitAccessible(page, { role: "button", name: "Изменить", description: dir });
    const tree = await accessibilityTree(page);
    // The full path is read, the shortened one is not.
    assert.ok(tree.some((node) => node.role === "StaticText" && node.name === dir), JSON.stringify(tree));
    assert.ok(!tree.some((node) => node.name.includes("…")), JSON.stringify(tree));
    assert.equal(await text(page, ".path-short"), "C:\\…\\Programs\\Verrin Studio\\QOR Overlay");
    assert.ok((await full()).width <= 1);

    // With the keyboard on "Изменить" the row shows the path whole, and nothing is pushed out.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Изменить");
    await page.locator(".path-short").waitFor({ state: "hidden" });
    assert.ok((await full()).width > 100);
    assert.equal(await page.locator(".path-full").innerText(), dir);
    const overflowing = await page.evaluate(() =>
      [...document.querySelectorAll(".form, .options, .folder")]
        .filter((e) => e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.className),
    );
    assert.deepEqual(overflowing, []);
    await checkAccessibility(page, "welcome, the keyboard on Изменить");
    await page.keyboard.press("Shift+Tab");
    await page.locator(".path-short").waitFor({ state: "visible" });
    assert.ok((await full()).width <= 1);
  });

  // A folder that cannot be changed: the path itself takes the focus and shows itself whole.
  await session({ info: { ...INFO, dir, dirFixed: true } }, async (s) => {
    page = s.page;
    await waitPhase(page, "welcome");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.className), "path");
    await page.locator(".path-short").waitFor({ state: "hidden" });
    assert.equal(await page.locator(".path-full").innerText(), dir);
    await checkAccessibility(page, "welcome with a fixed folder, the keyboard on the path");
    // Tab goes on from the path to the main button, not round to the chrome.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Установить");
  });

  await session({ info: UNINSTALL_INFO }, async (s) => {
    page = s.page;
    await waitPhase(page, "welcome");
    await waitAccessible(page, {
      role: "switch",
      name: "Удалить и настройки",
      description: "Клавишу, масштаб, отдел, данные форм, смену в таймере и журнал работы.",
    });
  });
});

test("contrast: a switch's track against the window at 3:1 either way, the uninstall button and its hover at 4.5:1", async () => {
  await session({ info: UNINSTALL_INFO }, async ({ page }) => {
    await waitPhase(page, "welcome");
    const colours = () =>
      page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          window: style(".shell").backgroundColor,
          track: style('input[role="switch"]').backgroundColor,
          button: style(".button.danger").backgroundColor,
          label: style(".button.danger").color,
        };
      });
    const data = page.getByRole("switch", { name: "Удалить и настройки" });
    await settled(page);
    const off = await colours();
    assert.ok(contrast(off.track, off.window) >= 3, `off track ${off.track} on ${off.window}: ${contrast(off.track, off.window)}`);
    assert.ok(contrast(off.label, off.button) >= 4.5, `${off.label} on ${off.button}: ${contrast(off.label, off.button)}`);
    await data.check();
    await page.mouse.move(0, 250);
    await settled(page);
    const on = await colours();
    assert.ok(contrast(on.track, on.window) >= 3, `on track ${on.track} on ${on.window}`);
    assert.notEqual(on.track, off.track);

    await page.hover(".button.danger");
    await settled(page);
    const hover = await colours();
    assert.notEqual(hover.button, off.button, "the hover colour applies");
    assert.ok(contrast(hover.label, hover.button) >= 4.5, `hover: ${hover.label} on ${hover.button}: ${contrast(hover.label, hover.button)}`);
    await checkAccessibility(page, "uninstall welcome, data switch on, the button hovered");
  });
});
