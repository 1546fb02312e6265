// The page's arithmetic and text rules, free of the document so that they can be tested alone.

export type Step = "download" | "program" | "base" | "model" | "close" | "finish" | "launch" | "remove";
export type Relation = "fresh" | "upgrade" | "same" | "downgrade" | "unknown" | "latest";
export type Group = { step: string; bytes: number };

// The setup record that `info` answers with.
export type Info = {
  mode: string;
  version: string;
  relation: string;
  installedVersion: string | null;
  dir: string;
  dirFixed: boolean;
  bytes: number;
  groups: Group[];
  autostart: boolean;
  desktop: boolean;
  running: boolean;
  hotkey: string;
  passive: boolean;
  round: boolean;
  dev: boolean;
  // The window's current or last install or uninstall; null before the first one.
  operation?: Operation | null;
};

export type Progress = { step: string; done: number; total: number };

// An install or uninstall as the setup keeps it for a page loaded meanwhile (a reload), and as
// the "setup://operation" event announces its end.
export type Operation = {
  id: number;
  kind: string;
  state: "running" | "done" | "failed";
  progress: Progress | null;
  value: unknown;
  error: string | null;
};
export type Fractions = Map<string, number>;

const BYTE_STEPS = new Set(["download", "program", "base", "model"]);

export function isInstallMode(info: Info | undefined): boolean {
  return info?.mode !== "uninstall";
}

export function stepList(info: Info | undefined): string[] {
  if (!isInstallMode(info)) return ["close", "remove"];
  const download = info?.groups.some((group) => group.step === "download") ?? false;
  return [...(download ? ["download"] : []), "program", "base", "model", "close", "finish", "launch"];
}

export function stepWeights(info: Info | undefined): Map<string, number> {
  if (!isInstallMode(info)) {
    return new Map([
      ["close", 0.15],
      ["remove", 0.85],
    ]);
  }
  const weights = new Map<string, number>([
    ["close", 0.03],
    ["finish", 0.07],
    ["launch", 0.02],
  ]);
  const groups = info?.groups ?? [];
  const sum = groups.reduce((total, group) => total + group.bytes, 0) || 1;
  for (const group of groups) {
    weights.set(group.step, (weights.get(group.step) ?? 0) + (0.88 * group.bytes) / sum);
  }
  return weights;
}

export function overallProgress(info: Info | undefined, fractions: Fractions): number {
  const weights = stepWeights(info);
  let overall = 0;
  for (const step of stepList(info)) overall += (weights.get(step) ?? 0) * (fractions.get(step) ?? 0);
  return overall;
}

export type Counter = { done: number; total: number };

// What one progress event does to the page's progress state.
export function applyProgress(
  info: Info | undefined,
  fractions: Fractions,
  event: Progress,
): { current: string; bytes: Counter | undefined } {
  const steps = stepList(info);
  const at = steps.indexOf(event.step);
  for (let i = 0; i < at; i++) fractions.set(steps[i] as string, 1);
  fractions.set(event.step, event.total > 0 ? Math.min(1, event.done / event.total) : 1);
  return {
    current: event.step,
    bytes: BYTE_STEPS.has(event.step) ? { done: event.done, total: event.total } : undefined,
  };
}

export function completeAll(info: Info | undefined, fractions: Fractions): void {
  for (const step of stepList(info)) fractions.set(step, 1);
}

// One animation frame: 14 % of the way, and exactly there once the gap is small.
export function animateToward(shown: number, target: number): number {
  const gap = target - shown;
  return Math.abs(gap) < 0.002 ? target : shown + gap * 0.14;
}

export function percent(shown: number): number {
  return Math.min(100, Math.round(shown * 100));
}

export function sizeText(bytes: number): string {
  return `${Math.ceil(bytes / 1048576)} МБ`;
}

export function pathText(path: string): string {
  const parts = path.split(/[\\/]+/).filter((part) => part !== "");
  if ([...path].length <= 30 || parts.length <= 4) return path;
  return [parts[0], "…", ...parts.slice(-3)].join("\\");
}

export function driveText(dir: string, bytes: number): string {
  const drive = /^[A-Za-z]:/.exec(dir);
  return drive ? `${sizeText(bytes)} на диске ${drive[0]}` : sizeText(bytes);
}

export function hotkeyKeys(hotkey: string): string[] {
  return hotkey.split("+").filter((key) => key !== "");
}
