// The screens of the page, built from the state; the controller rebuilds them when their shape
// changes and refreshes the live parts (progress, device) in between.
import { deviceContent } from "./device";
import { type Child, h, icon } from "./dom";
import { driveText, hotkeyKeys, pathText, percent, sizeText } from "./rules";
import {
  type State,
  caption,
  finishedTitle,
  installMode,
  productName,
  stepLine,
  workingTitle,
} from "./state";
import { T, installLead, relationTexts } from "./texts";

export type Actions = {
  start(): void;
  close(): void;
  minimise(): void;
  chooseDir(): void;
  showOverlay(): void;
  openLog(): void;
  setOption(name: "autostart" | "desktop" | "removeData", value: boolean): void;
};

// Elements that the live refresh updates without rebuilding the screen.
export type Live = {
  device: HTMLElement;
  percent?: HTMLElement;
  bar?: HTMLElement;
  fill?: HTMLElement;
  step?: HTMLElement;
};

function keys(hotkey: string): HTMLElement {
  return h(
    "span",
    { class: "keys" },
    hotkeyKeys(hotkey).map((key) => h("kbd", {}, key)),
  );
}

// A text with "{hotkey}" in it, the hot key drawn as key caps.
function withKeys(text: string, hotkey: string): Child[] {
  const at = text.indexOf("{hotkey}");
  return at < 0 ? [text] : [text.slice(0, at), keys(hotkey), text.slice(at + "{hotkey}".length)];
}

function button(
  label: string,
  kind: "primary" | "danger" | "quiet",
  onClick: () => void,
  extra: Record<string, string | boolean | undefined> = {},
): HTMLElement {
  return h("button", { type: "button", class: `button ${kind}`, onclick: onClick, ...extra }, label);
}

function notice(text: string, kind: "note" | "danger"): HTMLElement {
  return h("div", { class: `notice ${kind}`, role: kind === "danger" ? "alert" : "status" }, text);
}

function toggle(
  id: string,
  label: string,
  help: string,
  checked: boolean,
  onChange: (value: boolean) => void,
): HTMLElement {
  // The label wraps the help too, so that a click on either toggles the switch; the switch is
  // named by the label alone and described by the help, which is then read once.
  return h(
    "div",
    { class: "option" },
    h("input", {
      type: "checkbox",
      role: "switch",
      id,
      "data-key": id,
      "aria-labelledby": `${id}-label`,
      "aria-describedby": `${id}-help`,
      checked,
      onchange: (event: Event) => onChange((event.target as HTMLInputElement).checked),
    }),
    h(
      "label",
      { for: id },
      h("span", { class: "option-label", id: `${id}-label` }, label),
      h("span", { class: "help", id: `${id}-help` }, help),
    ),
  );
}

function title(text: string, badge = false): HTMLElement {
  return h("h1", { class: "title", id: "screen-title" }, text, badge && h("span", { class: "badge" }, "dev"));
}

function loadingScreen(state: State, actions: Actions): Child[] {
  if (state.phase === "failed") {
    return [
      title(T.startFailed),
      notice(state.error, "danger"),
      h(
        "div",
        { class: "actions" },
        button(T.closeButton, "primary", actions.close, { "data-key": "main" }),
        button(T.log, "quiet", actions.openLog, { "data-key": "log" }),
      ),
    ];
  }
  // The waiting line is the screen's heading: the form is named by it.
  return [
    h(
      "div",
      { class: "waiting", role: "status" },
      h("span", { class: "spinner", "aria-hidden": "true" }),
      h("h1", { class: "waiting-line", id: "screen-title" }, T.loading),
    ),
    h("p", { class: "lead" }, T.loadingHelp),
  ];
}

// The folder row, a group named "Папка". The path is shown shortened; its full text is what
// assistive technology reads (the short one is hidden from it), the description of "Изменить",
// and is shown in place of the short one while the row holds the keyboard focus. A folder that
// cannot be changed has no button: the path itself then takes the focus.
function folder(dir: string, fixed: boolean, choosing: boolean, actions: Actions): HTMLElement {
  return h(
    "div",
    { class: "folder", role: "group", "aria-labelledby": "folder-label" },
    h("span", { class: "folder-label", id: "folder-label" }, T.folder),
    h(
      "span",
      { class: "path", title: dir, "data-path": dir, tabindex: fixed ? 0 : undefined, "data-key": fixed ? "path" : undefined },
      h("span", { class: "path-short", "aria-hidden": "true" }, pathText(dir)),
      h("span", { class: "path-full", id: "folder-path" }, dir),
    ),
    !fixed &&
      button(T.change, "quiet", actions.chooseDir, {
        "data-key": "change",
        disabled: choosing,
        "aria-describedby": "folder-path",
      }),
  );
}

function installWelcome(state: State, actions: Actions): Child[] {
  const info = state.info!;
  const relation = relationTexts(info.relation);
  const note = state.note || (info.running ? T.runningInstall : "");
  return [
    title(T.brand, info.dev),
    h("p", { class: "lead" }, withKeys(installLead(info.relation, info.version, info.installedVersion), info.hotkey)),
    h(
      "div",
      { class: "options" },
      toggle("autostart", T.autostart, T.autostartHelp, state.autostart, (v) => actions.setOption("autostart", v)),
      toggle("desktop", T.desktop, T.desktopHelp, state.desktop, (v) => actions.setOption("desktop", v)),
      folder(state.dir, info.dirFixed, state.choosing, actions),
    ),
    note ? notice(note, "note") : false,
    h(
      "div",
      { class: "actions" },
      button(relation.button(info.version), "primary", actions.start, { "data-key": "main" }),
      h("span", { class: "meta" }, driveText(state.dir, info.bytes)),
    ),
  ];
}

function uninstallWelcome(state: State, actions: Actions): Child[] {
  const info = state.info!;
  return [
    title(T.uninstallTitle(productName(state))),
    h("p", { class: "lead" }, T.uninstallLead(info.version)),
    h(
      "div",
      { class: "options" },
      toggle("removeData", T.removeData, T.removeDataHelp, state.removeData, (v) => actions.setOption("removeData", v)),
    ),
    info.running ? notice(T.runningUninstall, "note") : false,
    h(
      "div",
      { class: "actions" },
      button(T.uninstall, "danger", actions.start, { "data-key": "main" }),
      button(T.cancel, "quiet", actions.close, { "data-key": "cancel" }),
    ),
  ];
}

function working(state: State, live: Live): Child[] {
  const label = workingTitle(state);
  const pct = percent(state.shown);
  live.percent = h("span", { class: "percent-value" }, String(pct));
  live.fill = h("span", { class: "progress-fill" });
  live.bar = h(
    "div",
    {
      class: "progress",
      role: "progressbar",
      tabindex: -1,
      "data-key": "progress",
      "aria-label": label,
      "aria-valuemin": 0,
      "aria-valuemax": 100,
      "aria-valuenow": pct,
      // The step line is read with the percentage.
      "aria-describedby": "step-line",
    },
    live.fill,
  );
  live.step = h("p", { class: "step-line", id: "step-line" });
  return [
    title(label),
    h("div", { class: "percent", "aria-hidden": "true" }, live.percent, h("span", { class: "percent-unit" }, T.progressUnit)),
    live.bar,
    live.step,
  ];
}

function tip(head: Child, help: string): HTMLElement {
  return h("li", { class: "tip" }, h("span", { class: "tip-head" }, head), h("span", { class: "tip-help" }, help));
}

function installDone(state: State, actions: Actions): Child[] {
  const info = state.info!;
  const name = productName(state);
  return [
    title(finishedTitle(state)),
    h("p", { class: "lead" }, state.launched ? T.launchedLead : T.startLead(name)),
    h(
      "ul",
      { class: "tips" },
      tip([T.tipOpen, " ", keys(info.hotkey)], T.tipOpenHelp),
      tip(T.tipWindowed, T.tipWindowedHelp),
      tip(T.tipSound, T.tipSoundHelp),
    ),
    state.note ? notice(state.note, "note") : false,
    h(
      "div",
      { class: "actions" },
      button(T.done, "primary", actions.close, { "data-key": "main" }),
      button(state.launched ? T.show(name) : T.launch, "quiet", actions.showOverlay, { "data-key": "overlay" }),
    ),
  ];
}

function uninstallDone(state: State, actions: Actions): Child[] {
  return [
    title(finishedTitle(state)),
    h("p", { class: "lead" }, state.removeData ? T.removedAll : T.removedKept(productName(state))),
    h("div", { class: "actions" }, button(T.closeButton, "primary", actions.close, { "data-key": "main" })),
  ];
}

function failed(state: State, actions: Actions): Child[] {
  const install = installMode(state);
  const quiet = install ? (state.info?.relation === "fresh" ? T.nothingInstalled : T.previousKept) : T.nothingRemoved;
  return [
    title(install ? T.installFailed : T.uninstallFailed),
    notice(state.error, "danger"),
    h("p", { class: "quiet-line" }, quiet),
    h(
      "div",
      { class: "actions" },
      button(T.retry, "primary", actions.start, { "data-key": "main" }),
      button(T.log, "quiet", actions.openLog, { "data-key": "log" }),
    ),
  ];
}

function form(state: State, actions: Actions, live: Live): Child[] {
  if (!state.info) return loadingScreen(state, actions);
  switch (state.phase) {
    case "working":
      return working(state, live);
    case "done":
      return installMode(state) ? installDone(state, actions) : uninstallDone(state, actions);
    case "failed":
      return failed(state, actions);
    default:
      return installMode(state) ? installWelcome(state, actions) : uninstallWelcome(state, actions);
  }
}

const MINIMISE = ["M2.5 6h7"];
const CLOSE = ["M3 3l6 6", "M9 3l-6 6"];

export function render(root: HTMLElement, state: State, actions: Actions): Live {
  const live: Live = { device: h("section", { class: "device", "aria-hidden": "true" }) };
  const square = state.info !== undefined && !state.info.round;
  const shell = h(
    "div",
    { class: `shell${square ? " square" : ""}`, "data-phase": state.phase, "data-mode": installMode(state) ? "install" : "uninstall" },
    h(
      "header",
      { class: "chrome" },
      h(
        "div",
        { class: "caption" },
        h("span", { class: "logo", "aria-hidden": "true" }),
        h("span", { class: "caption-brand" }, T.brand),
        caption(state) && h("span", { class: "caption-text" }, caption(state)),
      ),
      h(
        "div",
        { class: "window-buttons" },
        h("button", { type: "button", class: "window-button", "aria-label": T.minimise, title: T.minimise, "data-key": "minimise", onclick: () => actions.minimise() }, icon(MINIMISE)),
        h(
          "button",
          {
            type: "button",
            class: "window-button close",
            "aria-label": T.close,
            title: T.close,
            "data-key": "close",
            disabled: state.phase === "working",
            onclick: () => actions.close(),
          },
          icon(CLOSE),
        ),
      ),
    ),
    h(
      "main",
      { class: "body" },
      live.device,
      h("section", { class: "form", "aria-labelledby": "screen-title" }, form(state, actions, live)),
    ),
    h(
      "footer",
      { class: "footer" },
      h("span", { class: "credit" }, `${T.credit} `, h("span", { class: "author" }, T.author)),
      h("span", { class: "legal" }, T.legal),
    ),
  );
  root.replaceChildren(shell);
  refresh(state, live);
  return live;
}

export function refresh(state: State, live: Live): void {
  live.device.replaceChildren(deviceContent(state));
  const pct = percent(state.shown);
  if (live.percent) live.percent.textContent = String(pct);
  if (live.bar) live.bar.setAttribute("aria-valuenow", String(pct));
  if (live.fill) live.fill.style.transform = `scaleX(${Math.max(0, Math.min(1, state.shown)).toFixed(4)})`;
  if (live.step) {
    const bytes = state.bytes && state.bytes.total > 0 ? `${sizeText(state.bytes.done)} ${T.of} ${sizeText(state.bytes.total)}` : "";
    live.step.textContent = `${stepLine(state)} ${bytes}`;
  }
}
