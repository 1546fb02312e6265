import { appWindow, invoke, listen } from "./bridge";

type Progress = { step: string; done: number; total: number };

async function start(app: HTMLElement): Promise<void> {
  app.textContent = "Проверяю установщик…";
  await listen<Progress>("setup://progress", () => {});
  await appWindow.show();
  await appWindow.focus();
  try {
    const info = await invoke<{ mode: string; version: string }>("info");
    app.textContent = `QOR ${info.version}`;
  } catch (error) {
    app.textContent = (error as Error).message;
  }
}

const app = document.getElementById("app");
if (!app) throw new Error("setup.html has no #app");
void start(app);
