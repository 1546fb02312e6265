// The transport's checks, as a client sees them: run against the scripted bridge here and
// against the real setup end to end, so that both are held to the same contract.
import assert from "node:assert/strict";
import { request } from "node:http";

// One raw request: the Host header and the path are the test's to choose.
export function raw({ port, method = "GET", path, host = `127.0.0.1:${port}`, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    // A fixed length, as a browser sends it: a chunked body is no part of the transport.
    const length = body === undefined ? {} : { "Content-Length": Buffer.byteLength(body) };
    const req = request({ host: "127.0.0.1", port, method, path, headers: { Host: host, ...length, ...headers } }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.setTimeout(30000, () => req.destroy(new Error(`${method} ${path}: no answer`)));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// `url` is the page's address: http://127.0.0.1:{port}/{token}/setup.html
export async function checkTransport(url) {
  const { port, pathname } = new URL(url);
  const base = pathname.slice(0, pathname.lastIndexOf("/") + 1);
  const origin = `http://127.0.0.1:${port}`;
  const p = Number(port);

  const page = await raw({ port: p, path: `${base}setup.html` });
  assert.equal(page.status, 200);
  assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
  assert.equal(page.headers["cache-control"], "no-store");
  assert.equal(page.headers["x-content-type-options"], "nosniff");
  assert.equal(
    page.headers["content-security-policy"],
    `default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src ipc: ${origin}`,
  );
  for (const [name, type] of [
    ["setup.js", "text/javascript; charset=utf-8"],
    ["setup.css", "text/css; charset=utf-8"],
    ["fonts/onest.woff2", "font/woff2"],
    ["fonts/jetbrains-mono.woff2", "font/woff2"],
  ]) {
    const asset = await raw({ port: p, path: base + name });
    assert.equal(asset.status, 200, name);
    assert.equal(asset.headers["content-type"], type, name);
    assert.ok(asset.body.length > 0, name);
  }

  // Host first, then the token folder, then the origin of a POST.
  assert.equal((await raw({ port: p, path: `${base}setup.html`, host: `localhost:${port}` })).status, 421);
  const wrongToken = `/${"0".repeat(64)}/setup.html`;
  const refused = await raw({ port: p, path: wrongToken });
  assert.equal(refused.status, 404);
  assert.equal(refused.body.length, 0);
  assert.equal((await raw({ port: p, path: `${base}nothing.txt` })).status, 404);
  const foreign = await raw({
    port: p,
    method: "POST",
    path: `${base}invoke/open_log`,
    headers: { Origin: "http://evil.example", "Content-Type": "application/json" },
    body: "{}",
  });
  assert.equal(foreign.status, 403);
  const options = await raw({ port: p, method: "OPTIONS", path: `${base}invoke/info` });
  assert.equal(options.status, 405);
  // A body is taken only as JSON: a page elsewhere can post text/plain without asking first.
  const plain = await raw({
    port: p,
    method: "POST",
    path: `${base}invoke/open_log`,
    headers: { "Content-Type": "text/plain" },
    body: "{}",
  });
  assert.equal(plain.status, 415);
  for (const answer of [page, refused, foreign, options, plain]) {
    assert.ok(!Object.keys(answer.headers).some((name) => name.startsWith("access-control-")));
    assert.equal(answer.headers["x-frame-options"], "DENY");
  }

  // Malformed calls get the bridge's own 400.
  const post = (path, body) =>
    raw({ port: p, method: "POST", path: base + path, headers: { Origin: origin, "Content-Type": "application/json" }, body });
  for (const [path, body] of [
    ["invoke/no_such_command", "{}"],
    ["invoke/choose_dir", "{}"],
    ["invoke/choose_dir", '{"dir":5}'],
    ["invoke/uninstall", "[]"],
    ["invoke/install", "not json"],
    ["invoke/info", `{"pad":"${"x".repeat(64 * 1024)}"}`],
  ]) {
    const answer = await post(path, body);
    assert.equal(answer.status, 400, `${path} ${body.slice(0, 20)}`);
    assert.equal(answer.headers["content-type"], "application/json");
    const parsed = JSON.parse(answer.body.toString("utf8"));
    assert.equal(parsed.ok, false);
    assert.equal(typeof parsed.error, "string");
  }
}
