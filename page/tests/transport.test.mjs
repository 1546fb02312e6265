// The scripted bridge holds to the transport that the real setup serves: the page tests stand on it.
import { test } from "node:test";
import { startBridge } from "./bridge.mjs";
import { PAGE_BUILD } from "./harness.mjs";
import { checkTransport } from "./transport.mjs";

test("the scripted bridge speaks the transport", async () => {
  const bridge = await startBridge(PAGE_BUILD);
  try {
    await checkTransport(bridge.url);
  } finally {
    await bridge.close();
  }
});
