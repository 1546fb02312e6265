// The page's arithmetic and text rules, compiled from the page's own source.
import assert from "node:assert/strict";
import { test } from "node:test";
import { build } from "esbuild";
import { fileURLToPath } from "node:url";

const source = fileURLToPath(new URL("../src/rules.ts", import.meta.url));
const compiled = await build({ entryPoints: [source], bundle: true, write: false, format: "esm", logLevel: "silent" });
const rules = await import(`data:text/javascript;base64,${Buffer.from(compiled.outputFiles[0].contents).toString("base64")}`);

const MB = 1048576;
const install = (groups) => ({ mode: "install", groups });
const uninstall = (groups = []) => ({ mode: "uninstall", groups });
const close = (a, b) => Math.abs(a - b) < 1e-12;

test("sizes are whole mebibytes rounded up", () => {
  for (const [bytes, shown] of [
    [0, "0 МБ"],
    [1, "1 МБ"],
    [MB, "1 МБ"],
    [MB + 1, "2 МБ"],
    [1536 * MB, "1536 МБ"],
  ]) {
    assert.equal(rules.sizeText(bytes), shown, `${bytes} bytes`);
  }
});

test("paths: whole up to 30 characters or 4 parts, else first part, ellipsis and the last three", () => {
  const cases = [
    // 31 characters, five parts: shortened.
    ["C:\\Games\\Tools\\Overlay\\QOR\\bin1", "C:\\…\\Overlay\\QOR\\bin1"],
    // 31 characters, four parts: whole.
    ["C:\\Games-and-tools\\Overlay\\QOR1", "C:\\Games-and-tools\\Overlay\\QOR1"],
    // 30 characters, many parts: whole.
    ["C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n", "C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n"],
    // Runs of either separator count as one; empty parts are dropped.
    ["D://Games\\\\Very Long Folder/Sub/QOR/x", "D:\\…\\Sub\\QOR\\x"],
    ["\\\\server\\share\\Programs\\Overlay\\QOR", "server\\…\\Programs\\Overlay\\QOR"],
  ];
  assert.deepEqual(
    cases.slice(0, 3).map(([path]) => [...path].length),
    [31, 31, 30],
  );
  for (const [path, shown] of cases) assert.equal(rules.pathText(path), shown, path);
});

test("the drive follows the size only for a path with a drive letter", () => {
  assert.equal(rules.driveText("C:\\QOR", 0), "0 МБ на диске C:");
  assert.equal(rules.driveText("d:\\Games\\QOR", MB + 1), "2 МБ на диске d:");
  assert.equal(rules.driveText("\\\\server\\share\\QOR", 1), "1 МБ");
  assert.equal(rules.driveText("", 1), "1 МБ");
});

test("hot keys are split into key caps", () => {
  assert.deepEqual(rules.hotkeyKeys("F9"), ["F9"]);
  assert.deepEqual(rules.hotkeyKeys("Ctrl+Shift+Q"), ["Ctrl", "Shift", "Q"]);
});

test("step lists and weights", () => {
  const groups = [
    { step: "program", bytes: 10 },
    { step: "base", bytes: 30 },
  ];
  assert.deepEqual(rules.stepList(install(groups)), ["program", "base", "model", "close", "finish", "launch"]);
  assert.deepEqual(rules.stepList(install([{ step: "download", bytes: 5 }, ...groups])), [
    "download",
    "program",
    "base",
    "model",
    "close",
    "finish",
    "launch",
  ]);
  assert.deepEqual(rules.stepList(uninstall()), ["close", "remove"]);

  const weights = rules.stepWeights(install(groups));
  assert.ok(close(weights.get("program"), 0.22));
  assert.ok(close(weights.get("base"), 0.66));
  assert.equal(weights.get("model"), undefined);
  assert.equal(weights.get("close"), 0.03);
  assert.equal(weights.get("finish"), 0.07);
  assert.equal(weights.get("launch"), 0.02);

  // A total of 0 bytes: no division by zero, the groups weigh nothing.
  const empty = rules.stepWeights(install([{ step: "program", bytes: 0 }]));
  assert.equal(empty.get("program"), 0);
  const all = new Map(["program", "base", "model", "close", "finish", "launch"].map((s) => [s, 1]));
  assert.ok(close(rules.overallProgress(install([{ step: "program", bytes: 0 }]), all), 0.12));

  const u = rules.stepWeights(uninstall());
  assert.equal(u.get("close"), 0.15);
  assert.equal(u.get("remove"), 0.85);
});

test("a progress event completes earlier steps, caps its own at 1, and treats a zero total as done", () => {
  const info = install([
    { step: "program", bytes: 50 },
    { step: "base", bytes: 50 },
  ]);
  const fractions = new Map();
  let state = rules.applyProgress(info, fractions, { step: "program", done: 25, total: 50 });
  assert.deepEqual(state, { current: "program", bytes: { done: 25, total: 50 } });
  assert.ok(close(rules.overallProgress(info, fractions), 0.22));

  // A later step completes every earlier one whose events never came.
  state = rules.applyProgress(info, fractions, { step: "finish", done: 1, total: 4 });
  assert.equal(state.bytes, undefined);
  assert.equal(fractions.get("program"), 1);
  assert.equal(fractions.get("base"), 1);
  assert.equal(fractions.get("model"), 1);
  assert.equal(fractions.get("close"), 1);
  assert.ok(close(rules.overallProgress(info, fractions), 0.88 + 0.03 + 0.07 / 4));

  rules.applyProgress(info, fractions, { step: "launch", done: 9, total: 3 });
  assert.equal(fractions.get("launch"), 1);
  rules.applyProgress(info, fractions, { step: "launch", done: 0, total: 0 });
  assert.equal(fractions.get("launch"), 1);
  assert.equal(fractions.get("finish"), 1);
  assert.ok(close(rules.overallProgress(info, fractions), 1));

  const removal = new Map();
  rules.applyProgress(uninstall(), removal, { step: "remove", done: 1, total: 2 });
  assert.equal(removal.get("close"), 1);
  assert.ok(close(rules.overallProgress(uninstall(), removal), 0.15 + 0.425));
});

test("the animation eases by 14 % of the gap and snaps under 0.002", () => {
  assert.ok(close(rules.animateToward(0, 1), 0.14));
  assert.equal(rules.animateToward(0.9985, 1), 1);
  assert.equal(rules.percent(0.994), 99);
  assert.equal(rules.percent(1.2), 100);
});
