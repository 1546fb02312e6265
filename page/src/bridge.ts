// The page's side of the loopback bridge. The setup serves this page under a per-run token
// folder; every call goes relative to that folder, so the token is never named here.

const base = location.pathname.slice(0, location.pathname.lastIndexOf("/") + 1);

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

async function post(path: string, body: string | undefined): Promise<unknown> {
  const init: RequestInit = { method: "POST", cache: "no-store" };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = body;
  }
  let response: Response;
  try {
    response = await fetch(base + path, init);
  } catch {
    throw new Error("Установщик не отвечает");
  }
  let answer: Answer;
  try {
    answer = (await response.json()) as Answer;
  } catch {
    throw new Error(`Установщик ответил непонятно (HTTP ${response.status})`);
  }
  if (answer.ok) return answer.value;
  throw new Error(String(answer.error));
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post("invoke/" + encodeURIComponent(command), JSON.stringify(args)) as Promise<T>;
}

let events: EventSource | undefined;
let opened: Promise<void> | undefined;

// Resolves once the stream is open: an event sent before that is not replayed, so the page
// waits for it before it asks for anything that reports progress.
export function listen<T>(event: string, handler: (payload: T) => void): Promise<void> {
  if (!events) {
    const stream = new EventSource(base + "events");
    events = stream;
    opened = new Promise((resolve) => stream.addEventListener("open", () => resolve(), { once: true }));
  }
  events.addEventListener(event, (message) => {
    let payload: T;
    try {
      payload = JSON.parse((message as MessageEvent<string>).data) as T;
    } catch {
      return;
    }
    handler(payload);
  });
  return opened as Promise<void>;
}

function windowOp(op: string): Promise<void> {
  return post("window/" + op, undefined).then(() => undefined);
}

export const appWindow = {
  show: () => windowOp("show"),
  focus: () => windowOp("focus"),
  minimize: () => windowOp("minimize"),
  close: () => windowOp("close"),
  startDragging: () => windowOp("start_dragging"),
};
