// The stylised hand-held device beside the form: its screen mirrors the state.
import { h } from "./dom";
import { percent, sizeText } from "./rules";
import { type State, footerWord, installMode } from "./state";
import { STEP_TEXTS, T, relationTexts } from "./texts";

type RowState = "done" | "failed" | "active" | "idle" | "gone";
type Lamp = "idle" | "busy" | "ok" | "fail" | "off";
type Row = { label: string; value: string; state: RowState };
type Screen = { text: string; fill: number; footer: string; lamp: Lamp; dark: boolean };

function rows(state: State): Row[] {
  const groups = state.info?.groups ?? [];
  const label = (step: string) => STEP_TEXTS[step]?.label ?? step;
  if (installMode(state)) {
    return groups.map((group): Row => {
      const fraction = state.fractions.get(group.step) ?? 0;
      const current = group.step === state.current;
      if (fraction >= 1 || state.phase === "done") return { label: label(group.step), value: T.device.ok, state: "done" };
      if (current && state.phase === "failed") return { label: label(group.step), value: T.device.failed, state: "failed" };
      if (current && state.phase === "working") {
        return { label: label(group.step), value: `${Math.floor(fraction * 100)}%`, state: "active" };
      }
      return { label: label(group.step), value: sizeText(group.bytes), state: "idle" };
    });
  }
  const removed = state.fractions.get("remove") ?? 0;
  return groups.map((group, i): Row => {
    const gone = state.phase === "done" || (state.phase === "working" && removed >= (i + 1) / groups.length);
    return gone
      ? { label: label(group.step), value: T.device.gone, state: "gone" }
      : { label: label(group.step), value: sizeText(group.bytes), state: "idle" };
  });
}

function screen(state: State): Screen {
  const pct = percent(state.shown);
  const info = state.info;
  if (state.phase === "failed") return { text: T.device.failed, fill: 1, footer: T.device.failedFooter, lamp: "fail", dark: false };
  if (!info) return { text: "", fill: 0, footer: "", lamp: "idle", dark: false };
  const size = sizeText(info.bytes);
  if (installMode(state)) {
    switch (state.phase) {
      case "working":
        return { text: T.device.installing(pct), fill: state.shown, footer: footerWord(state), lamp: "busy", dark: false };
      case "done":
        return { text: T.device.onDuty, fill: 1, footer: T.device.openFooter(info.hotkey), lamp: "ok", dark: false };
      default:
        return { text: relationTexts(info.relation).display, fill: 1, footer: `${size} · ${info.hotkey}`, lamp: "idle", dark: false };
    }
  }
  switch (state.phase) {
    case "working":
      return { text: T.device.uninstalling(pct), fill: 1 - state.shown, footer: footerWord(state), lamp: "busy", dark: false };
    case "done":
      return { text: "", fill: 0, footer: "", lamp: "off", dark: true };
    default:
      return { text: T.device.toRemove, fill: 1, footer: size, lamp: "idle", dark: false };
  }
}

function versionTag(state: State): string {
  const downloading = state.info?.groups.some((group) => group.step === "download") ?? false;
  return downloading && state.phase !== "done" ? "" : (state.info?.version ?? "");
}

function standby(): HTMLElement {
  return h("div", { class: "standby" }, h("span", { class: "standby-mark" }), h("span", {}, T.device.standby));
}

// The device's content, rebuilt on every change: it holds nothing that takes focus.
export function deviceContent(state: State): HTMLElement {
  const view = screen(state);
  const list =
    state.phase === "welcome"
      ? standby()
      : h(
          "ul",
          { class: "rows" },
          rows(state).map((row) =>
            h(
              "li",
              { class: `row row-${row.state}`, "data-step": row.label },
              h("span", { class: "row-label" }, row.label),
              h("span", { class: "row-value" }, row.value),
            ),
          ),
        );
  const fill = Math.max(0, Math.min(1, view.fill));
  return h(
    "div",
    { class: `device-body lamp-${view.lamp}` },
    h(
      "div",
      { class: "device-top" },
      h("span", { class: "device-grille", "aria-hidden": "true" }),
      h("span", { class: "lamp", "data-lamp": view.lamp }),
    ),
    h(
      "div",
      { class: `device-screen${view.dark ? " dark" : ""}`, "data-phase": state.phase },
      h("div", { class: "screen-head" }, h("span", { class: "screen-brand" }, T.brand), h("span", { class: "screen-version" }, versionTag(state))),
      list,
      h(
        "div",
        { class: "screen-foot" },
        h("div", { class: "screen-text" }, view.text),
        h("div", { class: "screen-bar" }, h("span", { class: "screen-fill", style: `transform: scaleX(${fill.toFixed(4)})`, "data-fill": fill.toFixed(4) })),
        h("div", { class: "screen-footer" }, view.footer),
      ),
    ),
    h("div", { class: "device-keys", "aria-hidden": "true" }, h("span", {}), h("span", {}), h("span", {})),
  );
}
