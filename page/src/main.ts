// The setup page's controller: the state, the actions of its buttons and keys, the progress
// animation, and the start-up order (subscribe, render, show the window, ask for the record).
import { appWindow, invoke, listen } from "./bridge";
import {
  type Info,
  type Operation,
  type Progress,
  animateToward,
  applyProgress,
  completeAll,
  overallProgress,
} from "./rules";
import { type Phase, initialState, installMode } from "./state";
import { T } from "./texts";
import { type Actions, type Live, refresh, render } from "./view";

const app = document.getElementById("app");
if (!app) throw new Error("setup.html has no #app");
const root: HTMLElement = app;

const state = initialState();
const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
let live: Live;

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Rebuilds the screen and gives the focus back to the control that had it, or to the one asked.
function update(focus?: string): void {
  const active = document.activeElement as HTMLElement | null;
  const key = focus ?? (root.contains(active) ? active?.dataset["key"] : undefined);
  live = render(root, state, actions);
  if (key) focusKey(key);
}

function focusKey(key: string): void {
  const target = root.querySelector<HTMLElement>(`[data-key="${key}"]`);
  if (target && !(target as HTMLButtonElement).disabled) target.focus();
}

// The control that a new screen starts with: its main button, or the progress bar.
function focusMain(): void {
  if (root.querySelector('[data-key="main"]')) focusKey("main");
  else focusKey("progress");
}

function enter(phase: Phase): void {
  state.phase = phase;
  update();
  focusMain();
}

// The overall progress as shown: eased toward the real value frame by frame while working.
let animating = false;
function animate(): void {
  if (animating) return;
  animating = true;
  const frame = () => {
    if (state.phase !== "working") {
      animating = false;
      return;
    }
    const target = overallProgress(state.info, state.fractions);
    const next = reducedMotion.matches ? target : animateToward(state.shown, target);
    if (next !== state.shown) {
      state.shown = next;
      refresh(state, live);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function onProgress(event: Progress): void {
  if (typeof event?.step !== "string" || typeof event.done !== "number" || typeof event.total !== "number") return;
  const { current, bytes } = applyProgress(state.info, state.fractions, event);
  state.current = current;
  state.bytes = bytes;
  if (state.phase !== "working") return;
  if (reducedMotion.matches) state.shown = overallProgress(state.info, state.fractions);
  refresh(state, live);
}

// After success the bar finishes its way, for at most 1.5 s, before the done screen.
function settle(): Promise<void> {
  const deadline = performance.now() + 1500;
  return new Promise((resolve) => {
    const check = () => {
      if (state.shown >= 0.995 || performance.now() >= deadline) resolve();
      else setTimeout(check, 16);
    };
    check();
  });
}

type Installed = { launched: boolean; version: string };

function beginWorking(): void {
  state.fractions = new Map();
  state.current = undefined;
  state.bytes = undefined;
  state.shown = 0;
  state.error = "";
  state.note = "";
  enter("working");
  animate();
}

// The end of an install or uninstall, whether this page asked for it or took it over.
async function succeeded(info: Info, result: Installed | null | undefined): Promise<void> {
  const install = installMode(state);
  completeAll(state.info, state.fractions);
  if (reducedMotion.matches) state.shown = overallProgress(state.info, state.fractions);
  refresh(state, live);
  await settle();
  if (install && result) {
    state.launched = Boolean(result.launched);
    if (typeof result.version === "string") info.version = result.version;
  }
  enter("done");
  if (install && info.passive) setTimeout(() => void appWindow.close(), 1800);
}

async function start(): Promise<void> {
  const info = state.info;
  if (!info || state.phase === "working") return;
  beginWorking();
  try {
    const result = installMode(state)
      ? await invoke<Installed>("install", { dir: state.dir, autostart: state.autostart, desktop: state.desktop })
      : await invoke<null>("uninstall", { removeData: state.removeData });
    await succeeded(info, result);
  } catch (error) {
    state.error = message(error);
    enter("failed");
  }
}

// A page loaded again (a reload, a view made anew) while an operation runs takes it over: the
// working screen with the progress so far, then the end that "setup://operation" announces.
// The last announcement is kept: it may arrive before the answer to `info`.
let followed: number | undefined;
let announced: Operation | undefined;

function takeOver(info: Info, operation: Operation): void {
  if (operation.state === "running") {
    beginWorking();
    if (operation.progress) onProgress(operation.progress);
    followed = operation.id;
    if (announced?.id === operation.id && announced.state !== "running") void ended(info, announced);
    return;
  }
  if (operation.state === "done") {
    state.launched = Boolean((operation.value as Installed | null)?.launched);
    const version = (operation.value as Installed | null)?.version;
    if (typeof version === "string") info.version = version;
    enter("done");
  } else {
    state.error = operation.error ?? "";
    enter("failed");
  }
}

async function ended(info: Info, operation: Operation): Promise<void> {
  followed = undefined;
  if (operation.state === "done") {
    await succeeded(info, operation.value as Installed | null);
  } else {
    state.error = operation.error ?? "";
    enter("failed");
  }
}

function onOperation(operation: Operation): void {
  if (typeof operation?.id !== "number" || typeof operation.state !== "string") return;
  announced = operation;
  const info = state.info;
  if (info && followed === operation.id && operation.state !== "running") void ended(info, operation);
}

function close(): void {
  if (state.phase !== "working") void appWindow.close();
}

async function chooseDir(): Promise<void> {
  if (state.choosing) return;
  state.choosing = true;
  update();
  try {
    const chosen = await invoke<string | null>("choose_dir", { dir: state.dir });
    if (chosen) {
      state.dir = chosen;
      state.note = "";
    }
  } catch (error) {
    state.note = T.chooseFailed(message(error));
  }
  state.choosing = false;
  update("change");
}

async function showOverlay(): Promise<void> {
  try {
    await invoke<null>("show_overlay");
    state.launched = true;
    state.note = "";
  } catch (error) {
    state.note = message(error);
  }
  update("overlay");
}

const actions: Actions = {
  start: () => void start(),
  close,
  minimise: () => void appWindow.minimize(),
  chooseDir: () => void chooseDir(),
  showOverlay: () => void showOverlay(),
  openLog: () => void invoke<null>("open_log").catch(() => {}),
  setOption(name, value) {
    state[name] = value;
  },
};

// Tab cycles within the page: past the last control the window has nothing else to offer.
function cycleFocus(event: KeyboardEvent): void {
  const controls = [...root.querySelectorAll<HTMLElement>('button, input, [tabindex="0"]')].filter(
    (control) => !(control as HTMLButtonElement).disabled,
  );
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && controls.includes(active);
  if (event.shiftKey ? !inside || active === first : !inside || active === last) {
    event.preventDefault();
    (event.shiftKey ? last : first)?.focus();
  }
}

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") {
    event.preventDefault();
    close();
  } else if (event.key === "Tab") {
    cycleFocus(event);
  }
});

// A press on the page's own surface moves the window, as a title bar would; controls, the
// folder path and key caps keep their own behaviour.
document.addEventListener("mousedown", (event) => {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest("button, input, label, a, kbd, .path")) return;
  event.preventDefault();
  void appWindow.startDragging();
});

function painted(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

// A stream that never opens must not keep the page from working; it only loses progress.
function atMost(promise: Promise<void>, ms: number): Promise<void> {
  return Promise.race([promise, new Promise<void>((resolve) => setTimeout(resolve, ms))]);
}

async function boot(): Promise<void> {
  const subscribed = listen<Progress>("setup://progress", onProgress);
  void listen<Operation>("setup://operation", onOperation);
  update();
  await painted();
  // In order: a hidden window cannot take the focus. Failures only cost the look.
  await appWindow.show().catch(() => {});
  await appWindow.focus().catch(() => {});
  await atMost(subscribed, 5000);
  try {
    const info = await invoke<Info>("info");
    state.info = info;
    state.autostart = info.autostart;
    state.desktop = info.desktop;
    state.dir = info.dir;
    if (info.operation) {
      takeOver(info, info.operation);
      return;
    }
    enter("welcome");
  } catch (error) {
    state.error = message(error);
    enter("failed");
    return;
  }
  if (state.info.passive && installMode(state)) void start();
}

void boot();
