// The read limit against a real HTTP server on loopback: it covers the body,
// so a server that sends its headers and then stalls fails at the limit.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { replyRule, webFetch } from "../../../src/platform/backend/webApi";

let server: Server;
let base = "";
beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url === "/stall") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.write('{"partial":');
      return; // the rest never comes
    }
    if (req.url === "/empty") {
      res.writeHead(204);
      res.end();
      return;
    }
    res.writeHead(req.url === "/bad" ? 502 : 200, { "Content-Type": "application/json" });
    res.end(req.url === "/bad" ? '{"error":"upstream down"}' : '{"ok":true}');
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => {
  server.closeAllConnections();
  server.close();
});

describe("webFetch", () => {
  it("fails at the limit when the body stalls after the headers", async () => {
    await expect(webFetch(`${base}/stall`, { limitMs: 300 })).rejects.toThrow(/abort/i);
  });

  it("gives a whole reply within the limit, with its status and body", async () => {
    expect(await replyRule(await webFetch(`${base}/ok`, { limitMs: 2000 }))).toEqual({ ok: true });
    await expect(replyRule(await webFetch(`${base}/bad`, { limitMs: 2000 }))).rejects.toThrow("upstream down");
    expect((await webFetch(`${base}/empty`, { limitMs: 2000 })).status).toBe(204);
  });
});
