// A scripted bridge: a loopback HTTP server that speaks the setup's transport exactly (token
// folder, Host and Origin checks, the event stream, the command and window routes) and serves
// the built page, so that the page's real bridge code is what the tests drive. Each command's
// answer is scripted by the test; every call and window operation is recorded.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const TYPES = {
  "setup.html": "text/html; charset=utf-8",
  "setup.js": "text/javascript; charset=utf-8",
  "setup.css": "text/css; charset=utf-8",
  "fonts/onest.woff2": "font/woff2",
  "fonts/jetbrains-mono.woff2": "font/woff2",
};
const COMMANDS = {
  info: {},
  install: { dir: "string", autostart: "boolean", desktop: "boolean" },
  uninstall: { removeData: "boolean" },
  choose_dir: { dir: "string" },
  show_overlay: {},
  open_log: {},
};
const WINDOW_OPS = new Set(["show", "focus", "minimize", "close", "start_dragging"]);
const BODY_LIMIT = 64 * 1024;

// A held answer: the command waits until the test releases it.
export function held() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return { promise, release: (answer) => release(answer) };
}

export async function startBridge(pageFolder) {
  const token = randomBytes(32).toString("hex");
  const assets = Object.fromEntries(Object.keys(TYPES).map((name) => [name, readFileSync(join(pageFolder, name))]));
  const streams = new Set();
  const calls = [];
  const windowOps = [];
  const windowTimes = [];
  const rejected = [];
  // command -> list of answers, used in turn; the last one repeats.
  const script = new Map();
  const waiters = [];
  let port = 0;

  const notify = () => {
    for (const waiter of waiters.splice(0)) waiter();
  };

  const send = (response, status, headers = {}, body = "") => {
    response.writeHead(status, {
      "Cache-Control": "no-store",
      "X-Content-Type-Options": "nosniff",
      "X-Frame-Options": "DENY",
      ...headers,
    });
    response.end(body);
  };
  const json = (response, status, value) =>
    send(response, status, { "Content-Type": "application/json" }, JSON.stringify(value));

  async function answer(command, args) {
    const answers = script.get(command) ?? [];
    let next = answers.length > 1 ? answers.shift() : answers[0];
    if (typeof next === "function") next = await next(args);
    if (next && next.hold) next = await next.hold.promise;
    if (next && next.delay) await new Promise((resolve) => setTimeout(resolve, next.delay));
    if (next === undefined) return { ok: true, value: null };
    if (next.events) for (const event of next.events) bridge.emit(event);
    return "error" in next ? { ok: false, error: next.error } : { ok: true, value: next.value ?? null };
  }

  const server = createServer((request, response) => {
    if (request.headers.host !== `127.0.0.1:${port}`) {
      rejected.push({ why: "host", url: request.url });
      return send(response, 421);
    }
    const prefix = `/${token}/`;
    if (!request.url.startsWith(prefix)) {
      rejected.push({ why: "token" });
      return send(response, 404);
    }
    const path = request.url.slice(prefix.length).split("?")[0];
    if (request.method === "OPTIONS") return send(response, 405);
    if (request.method === "POST" && request.headers.origin !== undefined && request.headers.origin !== `http://127.0.0.1:${port}`) {
      rejected.push({ why: "origin", origin: request.headers.origin });
      return send(response, 403);
    }
    if (request.method === "GET" && path in TYPES) {
      const headers = { "Content-Type": TYPES[path] };
      if (path.endsWith(".html")) {
        headers["Content-Security-Policy"] =
          `default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src ipc: http://127.0.0.1:${port}`;
      }
      return send(response, 200, headers, assets[path]);
    }
    if (request.method === "GET" && path === "events") {
      response.writeHead(200, {
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-store",
        "X-Content-Type-Options": "nosniff",
        "X-Frame-Options": "DENY",
      });
      response.write(": open\n\n");
      streams.add(response);
      request.on("close", () => streams.delete(response));
      return undefined;
    }
    if (request.method !== "POST") return send(response, 404);
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      chunks.push(chunk);
    });
    request.on("end", async () => {
      const type = (request.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
      if (size > 0 && type !== "application/json") {
        rejected.push({ why: "type", type });
        return send(response, 415);
      }
      if (size > BODY_LIMIT) return json(response, 400, { ok: false, error: "request too large" });
      const body = Buffer.concat(chunks).toString("utf8");
      if (path.startsWith("window/")) {
        const op = path.slice("window/".length);
        if (!WINDOW_OPS.has(op)) return send(response, 404);
        windowOps.push(op);
        windowTimes.push(Date.now());
        notify();
        return json(response, 200, { ok: true, value: null });
      }
      if (!path.startsWith("invoke/")) return send(response, 404);
      const command = path.slice("invoke/".length);
      const shape = COMMANDS[command];
      if (!shape) return json(response, 400, { ok: false, error: `unknown command ${command}` });
      let args;
      try {
        args = JSON.parse(body);
      } catch {
        return json(response, 400, { ok: false, error: "the body is not JSON" });
      }
      if (typeof args !== "object" || args === null || Array.isArray(args)) {
        return json(response, 400, { ok: false, error: "the body is not a JSON object" });
      }
      for (const [name, type] of Object.entries(shape)) {
        if (typeof args[name] !== type) return json(response, 400, { ok: false, error: `argument ${name}` });
      }
      if (request.headers["content-type"] !== "application/json") {
        return json(response, 400, { ok: false, error: "not application/json" });
      }
      const call = { command, args, answeredAt: undefined };
      calls.push(call);
      notify();
      const reply = await answer(command, args);
      call.answeredAt = Date.now();
      return json(response, 200, reply);
    });
    return undefined;
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;

  const bridge = {
    url: `http://127.0.0.1:${port}/${token}/setup.html`,
    origin: `http://127.0.0.1:${port}`,
    token,
    port,
    calls,
    windowOps,
    windowTimes,
    rejected,
    // Answers for one command, in turn: { value }, { error }, { delay, ... }, { hold }, { events }.
    script(command, ...answers) {
      script.set(command, answers);
    },
    emit(event, name = "setup://progress") {
      const frame = `event: ${name}\ndata: ${JSON.stringify(event)}\n\n`;
      for (const stream of streams) stream.write(frame);
    },
    streamCount: () => streams.size,
    // Resolves once the predicate over the bridge holds; rejects after the bound.
    until(predicate, what, ms = 30000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
        const check = () => {
          if (predicate()) {
            clearTimeout(timer);
            resolve();
          } else waiters.push(check);
        };
        check();
      });
    },
    callsOf: (command) => calls.filter((call) => call.command === command),
    async close() {
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return bridge;
}
