// Running the commands: install and uninstall through working to done or failed, retry, passive
// mode, the progress as the page shows it, and the buttons of the done screens.
import assert from "node:assert/strict";
import { test } from "node:test";
import { held } from "./bridge.mjs";
import { INFO, UNINSTALL_INFO, sessions, shot, text, waitAccessible, waitPhase, waitValueNow } from "./harness.mjs";

const MB = 1048576;
const session = sessions();

const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");

test("install: working screen follows the events, close is refused meanwhile, then done", async () => {
  const answer = held();
  await session({ script: { install: [{ hold: answer }] }, reducedMotion: "reduce" }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    await page.getByRole("button", { name: "Установить" }).click();
    await waitPhase(page, "working");
    assert.equal(await text(page, ".step-line"), "Готовлюсь");
    assert.equal(await text(page, ".screen-text"), "Установка 0%");
    assert.equal(await text(page, ".screen-footer"), "распаковка");
    const bar = page.getByRole("progressbar", { name: "Устанавливаю QOR" });
    assert.equal(await bar.getAttribute("aria-valuemin"), "0");
    assert.equal(await bar.getAttribute("aria-valuemax"), "100");
    // The focus stays in the page, on the progress bar.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "progressbar");

    // program is 40 of 148 MiB (+5 bytes): half of it is 0.88 * 20/148 of the whole.
    bridge.emit({ step: "program", done: 20 * MB, total: 40 * MB });
    await waitValueNow(page, 12);
    assert.equal(await text(page, ".step-line"), "Распаковываю программу 20 МБ из 40 МБ");
    // The bar is read with its step line, as assistive technology gets it.
    await waitAccessible(page, { role: "progressbar", name: "Устанавливаю QOR", description: "Распаковываю программу 20 МБ из 40 МБ" });
    assert.equal(await text(page, ".percent"), "12%");
    assert.equal(await text(page, ".screen-text"), "Установка 12%");
    assert.equal(await text(page, '.row[data-step="Программа"] .row-value'), "50%");
    assert.equal(await text(page, '.row[data-step="База"] .row-value'), "60 МБ");
    assert.equal(await text(page, ".screen-version"), "2.4.0");
    await shot(page, "30-working-install");

    // A later step completes the earlier ones whose events never came.
    bridge.emit({ step: "close", done: 0, total: 1 });
    await waitValueNow(page, 88);
    assert.equal(await text(page, ".step-line"), "Закрываю запущенный QOR");
    assert.equal(await text(page, '.row[data-step="База"] .row-value'), "OK");
    assert.equal(await text(page, '.row[data-step="Модель"] .row-value'), "OK");
    assert.equal(await text(page, ".screen-footer"), "закрытие");

    // A total of 0 marks its step complete.
    bridge.emit({ step: "finish", done: 0, total: 0 });
    await waitValueNow(page, 98);
    assert.equal(await text(page, ".step-line"), "Ставлю файлы на место, ярлыки и автозапуск");

    assert.ok(await page.getByRole("button", { name: "Закрыть" }).isDisabled());
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Свернуть" }).click();
    await bridge.until(() => bridge.windowOps.includes("minimize"), "minimize");
    assert.ok(!bridge.windowOps.includes("close"));

    answer.release({ value: { launched: true, version: "2.4.1" } });
    await waitPhase(page, "done");
    assert.equal(await text(page, ".caption-text"), "Готово");
    assert.equal(await text(page, "h1"), "QOR установлен");
    assert.equal(await text(page, ".form .lead"), "Он уже запущен и ждёт в трее у часов.");
    assert.deepEqual(await page.locator(".tip-head").allTextContents(), [
      "Открыть поверх игры F9",
      "Игра в окне без рамки",
      "Звук игры при открытом окне",
    ]);
    assert.equal(await text(page, ".tip-help >> nth=0"), "Та же клавиша или клик в игру прячут окно.");
    assert.equal(
      await text(page, ".tip-help >> nth=1"),
      "В полноэкранном режиме игра рисуется поверх всех окон, и QOR не видно.",
    );
    assert.match(await text(page, ".tip-help >> nth=2"), /«Выкл\. звук \(потеря фокуса\)».*«Звук»/);
    assert.equal(await text(page, ".screen-text"), "На посту");
    assert.equal(await text(page, ".screen-footer"), "F9 - открыть");
    assert.equal(await text(page, ".screen-version"), "2.4.1");
    assert.deepEqual(await page.locator(".row-value").allTextContents(), ["OK", "OK", "OK"]);
    assert.equal(await focused(page), "Готово");
    await shot(page, "40-done-install-launched");

    await page.getByRole("button", { name: "Показать QOR" }).click();
    await bridge.until(() => bridge.callsOf("show_overlay").length === 1, "show_overlay");
    await page.getByRole("button", { name: "Готово" }).click();
    await bridge.until(() => bridge.windowOps.includes("close"), "close");
    // Not passive: the window closes only when asked.
    assert.equal(bridge.windowOps.filter((op) => op === "close").length, 1);
  });
});

test("install that did not start the product: Запустить, its failure as a note, then success", async () => {
  const info = { ...INFO, relation: "upgrade", installedVersion: "2.3.1" };
  await session(
    {
      info,
      script: {
        install: [{ value: { launched: false, version: "2.4.0" } }],
        show_overlay: [{ error: "QOR не запустился: файл не найден" }, { value: null }],
      },
    },
    async ({ page, bridge }) => {
      await waitPhase(page, "welcome");
      await page.getByRole("button", { name: "Обновить" }).click();
      await waitPhase(page, "done");
      assert.equal(await text(page, "h1"), "QOR обновлён до 2.4.0");
      assert.equal(await text(page, ".form .lead"), "Запусти его из меню «Пуск»: ярлык «QOR».");
      await shot(page, "41-done-install-not-launched");
      await page.getByRole("button", { name: "Запустить" }).click();
      await page.waitForSelector(".notice.note");
      assert.equal(await text(page, ".notice"), "QOR не запустился: файл не найден");
      assert.equal(await focused(page), "Запустить");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Показать QOR" }).waitFor();
      assert.equal(await page.locator(".notice").count(), 0);
      assert.equal(bridge.callsOf("show_overlay").length, 2);
    },
  );
});

test("done titles of the other relations", async () => {
  for (const [relation, title] of [
    ["same", "QOR переустановлен"],
    ["downgrade", "Стоит QOR 2.4.0"],
    ["latest", "Стоит QOR 2.5.0"],
    ["unknown", "QOR установлен"],
  ]) {
    const version = relation === "latest" ? "2.5.0" : "2.4.0";
    await session(
      { info: { ...INFO, relation }, script: { install: [{ value: { launched: true, version } }] }, reducedMotion: "reduce" },
      async ({ page }) => {
        await waitPhase(page, "welcome");
        await page.locator(".button.primary").click();
        await waitPhase(page, "done");
        assert.equal(await text(page, "h1"), title, relation);
      },
    );
  }
});

test("install fails: the error, the quiet line by relation, Журнал, and a retry with the same options", async () => {
  const error = "В папку «Games\\QOR» не поставить: нужен полный путь вида C:\\Игры\\QOR.";
  for (const [relation, quiet] of [
    ["fresh", "Ничего не установлено, можно повторить."],
    ["upgrade", "Прежняя версия на месте, как была."],
  ]) {
    const info = { ...INFO, relation, installedVersion: relation === "fresh" ? null : "2.3.1" };
    const answer = held();
    await session(
      { info, script: { install: [{ hold: answer }, { value: { launched: true, version: "2.4.0" } }] }, reducedMotion: "reduce" },
      async ({ page, bridge }) => {
        await waitPhase(page, "welcome");
        await page.getByRole("switch", { name: /Запускать вместе с Windows/ }).uncheck();
        await page.locator(".button.primary").click();
        await waitPhase(page, "working");
        bridge.emit({ step: "program", done: 10 * MB, total: 40 * MB });
        await waitValueNow(page, 6);
        answer.release({ error });
        await waitPhase(page, "failed");
        assert.equal(await text(page, "h1"), "Не установилось");
        assert.equal(await text(page, ".caption-text"), "Ошибка");
        assert.equal(await text(page, '[role="alert"]'), error);
        assert.equal(await text(page, ".quiet-line"), quiet);
        assert.equal(await text(page, ".screen-text"), "Сбой");
        assert.equal(await text(page, ".screen-footer"), "подробности справа");
        assert.equal(await text(page, '.row[data-step="Программа"] .row-value'), "Сбой");
        assert.equal(await focused(page), "Повторить");
        await shot(page, `50-failed-install-${relation}`);
        await page.getByRole("button", { name: "Журнал" }).click();
        await bridge.until(() => bridge.callsOf("open_log").length === 1, "open_log");
        await page.getByRole("button", { name: "Повторить" }).click();
        await waitPhase(page, "done");
        const installs = bridge.callsOf("install").map((call) => call.args);
        assert.equal(installs.length, 2);
        assert.deepEqual(installs[1], installs[0]);
        assert.equal(installs[0].autostart, false);
        // Escape closes once the work is over.
        await page.keyboard.press("Escape");
        await bridge.until(() => bridge.windowOps.includes("close"), "close on Escape");
      },
    );
  }
});

test("passive install: starts without a click, closes itself after success, stays after failure", async () => {
  await session(
    { info: { ...INFO, passive: true }, script: { install: [{ value: { launched: true, version: "2.4.0" } }] } },
    async ({ page, bridge }) => {
      await bridge.until(() => bridge.callsOf("install").length === 1, "install without a click");
      await waitPhase(page, "done");
      await bridge.until(() => bridge.windowOps.includes("close"), "passive close");
      const answered = bridge.callsOf("install")[0].answeredAt;
      const closed = bridge.windowTimes[bridge.windowOps.indexOf("close")];
      assert.ok(closed - answered >= 1750, `the done screen stays 1.8 s (closed after ${closed - answered} ms)`);
    },
  );
  const answer = held();
  await session(
    { info: { ...INFO, passive: true }, script: { install: [{ hold: answer }] } },
    async ({ page, bridge }) => {
      await waitPhase(page, "working");
      answer.release({ error: "Установка прервалась: нет места" });
      await waitPhase(page, "failed");
      // A page timer due after the 1.8 s a success would close after: timers fire in order,
      // so a close would have been sent before this one ends.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 2500)));
      assert.ok(!bridge.windowOps.includes("close"));
      await shot(page, "51-failed-passive");
    },
  );
  // In uninstall mode the passive flag starts nothing.
  await session({ info: { ...UNINSTALL_INFO, passive: true } }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    assert.equal(bridge.callsOf("uninstall").length, 0);
  });
});

test("uninstall with and without data: progress, done texts, dark device", async () => {
  for (const removeData of [false, true]) {
    const answer = held();
    await session(
      { info: UNINSTALL_INFO, script: { uninstall: [{ hold: answer }] }, reducedMotion: "reduce" },
      async ({ page, bridge }) => {
        await waitPhase(page, "welcome");
        if (removeData) await page.getByRole("switch", { name: /Удалить и настройки/ }).check();
        await page.getByRole("button", { name: "Удалить" }).click();
        await waitPhase(page, "working");
        assert.equal(await text(page, "h1"), "Удаляю QOR");
        assert.deepEqual(bridge.callsOf("uninstall")[0].args, { removeData });
        bridge.emit({ step: "remove", done: 1, total: 3 });
        // close 0.15 + remove 0.85 / 3
        await waitValueNow(page, 43);
        assert.equal(await text(page, ".screen-text"), "Удаление 43%");
        assert.equal(await text(page, ".screen-footer"), "удаление");
        assert.equal(await text(page, ".step-line"), "Удаляю файлы");
        await waitAccessible(page, { role: "progressbar", name: "Удаляю QOR", description: "Удаляю файлы" });
        // Of three groups, the first is gone once a third is removed.
        assert.deepEqual(await page.locator(".row-value").allTextContents(), ["-", "60 МБ", "49 МБ"]);
        assert.equal(await page.getAttribute(".screen-fill", "data-fill"), (1 - 0.15 - 0.85 / 3).toFixed(4));
        if (!removeData) await shot(page, "31-working-uninstall");
        answer.release({ value: null });
        await waitPhase(page, "done");
        assert.equal(await text(page, "h1"), "QOR удалён");
        assert.equal(
          await text(page, ".form .lead"),
          removeData
            ? "Программа, ярлыки, автозапуск, настройки и данные удалены."
            : "Программа, ярлыки и автозапуск удалены. Настройки остались: поставишь QOR снова, и всё будет на месте.",
        );
        assert.equal(await page.locator(".device-screen.dark").count(), 1);
        assert.equal(await page.getAttribute(".lamp", "data-lamp"), "off");
        assert.deepEqual(await page.locator(".row-value").allTextContents(), ["-", "-", "-"]);
        // Switched off, the screen shows nothing: none of its texts is left faintly drawn.
        const drawn = await page.evaluate(() =>
          [...document.querySelectorAll(".device-screen.dark *")]
            .filter((e) => e.textContent.trim() && getComputedStyle(e).visibility !== "hidden")
            .map((e) => e.className),
        );
        assert.deepEqual(drawn, []);
        assert.equal(await focused(page), "Закрыть");
        await shot(page, `42-done-uninstall${removeData ? "-data" : ""}`);
        await page.keyboard.press("Enter");
        await bridge.until(() => bridge.windowOps.includes("close"), "close");
      },
    );
  }
});

test("uninstall fails: Не удалилось, nothing removed, retry", async () => {
  await session(
    { info: UNINSTALL_INFO, script: { uninstall: [{ error: "QOR не закрылся. Закройте его и повторите." }, { value: null }] } },
    async ({ page }) => {
      await waitPhase(page, "welcome");
      await page.getByRole("button", { name: "Удалить" }).click();
      await waitPhase(page, "failed");
      assert.equal(await text(page, "h1"), "Не удалилось");
      assert.equal(await text(page, ".quiet-line"), "Ничего не удалено.");
      await shot(page, "52-failed-uninstall");
      await page.keyboard.press("Enter");
      await waitPhase(page, "done");
    },
  );
});

test("choosing a folder: the picked one replaces dir, cancel keeps it, a failure is a note", async () => {
  const answer = held();
  await session(
    {
      script: {
        choose_dir: [{ hold: answer }, { value: null }, { error: "окно выбора не открылось" }],
        install: [{ value: { launched: true, version: "2.4.0" } }],
      },
    },
    async ({ page, bridge }) => {
      await waitPhase(page, "welcome");
      const change = page.getByRole("button", { name: "Изменить" });
      await change.click();
      await bridge.until(() => bridge.callsOf("choose_dir").length === 1, "choose_dir");
      assert.deepEqual(bridge.callsOf("choose_dir")[0].args, { dir: INFO.dir });
      assert.ok(await change.isDisabled());
      answer.release({ value: "D:\\Games\\QOR" });
      await page.waitForFunction(() => document.querySelector(".path-short")?.textContent === "D:\\Games\\QOR");
      assert.equal(await text(page, ".meta"), "149 МБ на диске D:");
      assert.equal(await focused(page), "Изменить");
      await change.click();
      await bridge.until(() => bridge.callsOf("choose_dir").length === 2, "second choose_dir");
      await page.waitForFunction(() => !document.querySelector(".folder button")?.disabled);
      assert.equal(await text(page, ".path-short"), "D:\\Games\\QOR");
      await change.click();
      await page.waitForSelector(".notice.note");
      assert.equal(await text(page, ".notice"), "Папка не выбралась: окно выбора не открылось");
      assert.equal(await text(page, ".path-short"), "D:\\Games\\QOR");
      await shot(page, "12-welcome-choose-failed");
      await page.getByRole("button", { name: "Установить" }).click();
      await waitPhase(page, "done");
      assert.equal(bridge.callsOf("install")[0].args.dir, "D:\\Games\\QOR");
    },
  );
});

test("a web setup's download: its group first, no version tag until done, bytes in the step line", async () => {
  const info = {
    ...INFO,
    relation: "latest",
    groups: [{ step: "download", bytes: 100 * MB }, ...INFO.groups],
  };
  const answer = held();
  await session({ info, script: { install: [{ hold: answer }] }, reducedMotion: "reduce" }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    assert.equal(await text(page, ".screen-version"), "");
    await page.getByRole("button", { name: "Обновить" }).click();
    await waitPhase(page, "working");
    assert.equal(await text(page, ".screen-footer"), "загрузка");
    bridge.emit({ step: "download", done: 50 * MB, total: 100 * MB });
    // 0.88 * 50 / 248.0000047...
    await waitValueNow(page, 18);
    assert.equal(await text(page, ".step-line"), "Скачиваю QOR 50 МБ из 100 МБ");
    assert.equal(await text(page, '.row[data-step="Загрузка"] .row-value'), "50%");
    bridge.emit({ step: "program", done: 0, total: 40 * MB });
    await page.waitForFunction(() => document.querySelector('.row[data-step="Загрузка"] .row-value')?.textContent === "OK");
    assert.equal(await text(page, ".step-line"), "Распаковываю программу 0 МБ из 40 МБ");
    await shot(page, "32-working-download");
    answer.release({ value: { launched: false, version: "2.5.0" } });
    await waitPhase(page, "done");
    assert.equal(await text(page, ".screen-version"), "2.5.0");
  });
});

test("without reduced motion the bar eases toward the progress and settles before done", async () => {
  const answer = held();
  await session({ script: { install: [{ hold: answer }] } }, async ({ page, bridge }) => {
    await waitPhase(page, "welcome");
    await page.getByRole("button", { name: "Установить" }).click();
    await waitPhase(page, "working");
    bridge.emit({ step: "finish", done: 1, total: 2 });
    // 0.88 + 0.03 + 0.035 = 0.945: reached by easing, frame by frame.
    await waitValueNow(page, 95);
    answer.release({ value: { launched: true, version: "2.4.0" } });
    await waitPhase(page, "done");
    assert.equal(bridge.callsOf("install").length, 1);
  });
});

// A page loaded again while an install runs (a reload, a view made anew) takes it over.
test("a page loaded during an install: working with the progress so far, then the announced end", async () => {
  const running = { id: 3, kind: "install", state: "running", progress: { step: "close", done: 0, total: 1 }, value: null, error: null };
  await session(
    { info: { ...INFO, passive: true, operation: running }, reducedMotion: "reduce" },
    async ({ page, bridge }) => {
      await waitPhase(page, "working");
      assert.equal(await text(page, ".step-line"), "Закрываю запущенный QOR");
      assert.equal(await text(page, ".percent"), "88%");
      // Passive, yet nothing starts twice: the install already runs.
      assert.equal(bridge.callsOf("install").length, 0);
      bridge.emit({ step: "finish", done: 0, total: 0 });
      await waitValueNow(page, 98);
      // Another operation's end is not this one's.
      bridge.emit({ ...running, id: 2, state: "failed", error: "старое" }, "setup://operation");
      bridge.emit({ ...running, state: "done", value: { launched: true, version: "2.4.1" } }, "setup://operation");
      await waitPhase(page, "done");
      assert.equal(await text(page, "h1"), "QOR установлен");
      assert.equal(await text(page, ".screen-version"), "2.4.1");
      assert.equal(await text(page, ".form .lead"), "Он уже запущен и ждёт в трее у часов.");
    },
  );
  // Loaded after the end: the result at once, a success or the failure with its text.
  const done = { ...running, state: "done", value: { launched: false, version: "2.4.0" } };
  await session({ info: { ...INFO, operation: done } }, async ({ page }) => {
    await waitPhase(page, "done");
    assert.equal(await text(page, "h1"), "QOR установлен");
    assert.match(await text(page, ".form .lead"), /^Запусти его из меню «Пуск»/);
  });
  const failed = { ...running, state: "failed", error: "Установка прервалась: нет места" };
  await session({ info: { ...INFO, operation: failed } }, async ({ page, bridge }) => {
    await waitPhase(page, "failed");
    assert.match(await text(page, ".form"), /Установка прервалась: нет места/);
    await page.getByRole("button", { name: "Повторить" }).click();
    await bridge.until(() => bridge.callsOf("install").length === 1, "retry");
  });
});

test("a page loaded during an install hears of its end also when it came before the record", async () => {
  const running = { id: 1, kind: "uninstall", state: "running", progress: null, value: null, error: null };
  const answer = held();
  await session(
    { info: [{ hold: answer }], reducedMotion: "reduce" },
    async ({ page, bridge }) => {
      await bridge.until(() => bridge.callsOf("info").length === 1, "info");
      bridge.emit({ ...running, state: "done" }, "setup://operation");
      answer.release({ value: { ...UNINSTALL_INFO, operation: running } });
      await waitPhase(page, "done");
      assert.equal(await text(page, "h1"), "QOR удалён");
    },
  );
});
