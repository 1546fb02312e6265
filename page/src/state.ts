// The page's state and what the screens derive from it.
import { type Counter, type Fractions, type Info, isInstallMode, stepList } from "./rules";
import { PREPARING, STEP_TEXTS, T, doneTitle, relationTexts } from "./texts";

export type Phase = "loading" | "welcome" | "working" | "done" | "failed";

export type State = {
  info: Info | undefined;
  phase: Phase;
  error: string;
  note: string;
  launched: boolean;
  autostart: boolean;
  desktop: boolean;
  dir: string;
  removeData: boolean;
  choosing: boolean;
  fractions: Fractions;
  current: string | undefined;
  bytes: Counter | undefined;
  shown: number;
};

export function initialState(): State {
  return {
    info: undefined,
    phase: "loading",
    error: "",
    note: "",
    launched: false,
    autostart: true,
    desktop: true,
    dir: "",
    removeData: false,
    choosing: false,
    fractions: new Map(),
    current: undefined,
    bytes: undefined,
    shown: 0,
  };
}

export function productName(state: State): string {
  return state.info?.dev ? "QOR Dev" : "QOR";
}

export function installMode(state: State): boolean {
  return isInstallMode(state.info);
}

// The caption in the chrome; none before the record says what this setup is.
export function caption(state: State): string {
  if (state.phase === "done") return T.doneCaption;
  if (state.phase === "failed") return T.failedCaption;
  if (!state.info) return "";
  return installMode(state) ? relationTexts(state.info.relation).caption : T.uninstallCaption;
}

export function workingTitle(state: State): string {
  if (!installMode(state)) return T.uninstallWorking;
  return relationTexts(state.info?.relation).working(state.info?.version ?? "");
}

export function finishedTitle(state: State): string {
  const name = productName(state);
  if (!installMode(state)) return T.uninstallDone(name);
  return doneTitle(state.info?.relation ?? "", name, state.info?.version ?? "");
}

export function stepLine(state: State): string {
  return (state.current && STEP_TEXTS[state.current]?.line) || PREPARING;
}

// The device's footer word while working: the current step's, else the first step's.
export function footerWord(state: State): string {
  const step = state.current ?? stepList(state.info)[0];
  return (step && STEP_TEXTS[step]?.footer) || "распаковка";
}
