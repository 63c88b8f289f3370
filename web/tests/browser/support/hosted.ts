// A page signed in to the hosted back end, with the maker's web application
// played by a real HTTP server on loopback. The back-end service's own routes
// (https://sb.test) are answered inside the browser; the web application's
// requests cross the network to the server, which records each one and
// answers what the test set for its path.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page, WebSocketRoute } from "playwright-core";
import { DEFAULT_APP_INFO } from "../../support/fake-shell.js";

export interface WebRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  authorization: string;
  body: unknown;
}

type Answer = { status: number; body?: unknown } | ((req: WebRequest) => { status: number; body?: unknown });

/**
 * The web application on loopback: every request is kept; paths answer what
 * `on` set, else what the defaults give ("METHOD /path" keys), else 404.
 */
export class WebApp {
  private server?: Server;
  private answers = new Map<string, Answer>();
  requests: WebRequest[] = [];
  url = "";

  constructor(private readonly defaults: Record<string, Answer> = {}) {
    this.reset();
  }

  async start(): Promise<void> {
    this.server = createServer((req, res) => void this.handle(req, res));
    await new Promise<void>((ok) => this.server!.listen(0, "127.0.0.1", ok));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  stop(): Promise<void> {
    // The browser keeps its connections open: they are closed with the server.
    this.server?.closeAllConnections();
    return new Promise((ok) => (this.server ? this.server.close(() => ok()) : ok()));
  }

  /** What `METHOD /path` answers from now on. */
  on(method: string, path: string, answer: Answer): void {
    this.answers.set(`${method} ${path}`, answer);
  }

  /** The requests made to `METHOD /path`, in order. */
  made(method: string, path: string): WebRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  /** Forgets the requests and the answers set since, back to the defaults. */
  reset(): void {
    this.requests = [];
    this.answers = new Map(Object.entries(this.defaults));
  }

  private async handle(req: IncomingMessage, res: import("node:http").ServerResponse): Promise<void> {
    // The pages' origin is another loopback port: every answer allows it, and preflights pass.
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type",
      "access-control-allow-methods": "GET, POST, PATCH, DELETE",
    };
    if (req.method === "OPTIONS") return void res.writeHead(204, cors).end();
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    let body: unknown = text;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      // kept as text
    }
    const url = new URL(req.url ?? "/", "http://localhost");
    const r: WebRequest = {
      method: req.method ?? "",
      path: url.pathname,
      query: url.searchParams,
      authorization: String(req.headers.authorization ?? ""),
      body,
    };
    this.requests.push(r);
    const a = this.answers.get(`${r.method} ${r.path}`);
    const out = typeof a === "function" ? a(r) : (a ?? { status: 404, body: { error: "not_found" } });
    res.writeHead(out.status, { ...cors, "content-type": "application/json" });
    res.end(out.body === undefined ? "" : JSON.stringify(out.body));
  }
}

const b64url = (o: unknown) => Buffer.from(JSON.stringify(o)).toString("base64url");

/** The signed-in user's access token (a token of the service's form). */
export function accessToken(nowS: number): string {
  return `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url({ sub: "u1", exp: nowS + 3600 })}.c2ln`;
}

export const HOSTED_URL = "https://sb.test";
const SESSION_KEY = "sb-sb-auth-token";

/**
 * The stub's configuration and init script for a page whose application is
 * configured for the hosted back end and the web application at `webUrl`, with
 * a session stored in the vault that is good for an hour after `nowMs`.
 */
export function hostedStub(
  webUrl: string,
  nowMs: number,
  opts: { label?: string; answers?: Record<string, unknown>; version?: string } = {},
) {
  const nowS = Math.floor(nowMs / 1000);
  const session = {
    access_token: accessToken(nowS),
    refresh_token: "refresh-1",
    token_type: "bearer",
    expires_in: 3600,
    expires_at: nowS + 3600,
    user: {
      id: "u1",
      email: "ana@example.com",
      aud: "authenticated",
      app_metadata: {},
      user_metadata: { full_name: "Ana Lima" },
      created_at: "",
    },
  };
  const stub = {
    label: opts.label ?? "main",
    answers: {
      ...opts.answers,
      app_info: {
        ...DEFAULT_APP_INFO,
        version: opts.version ?? "1.2.3",
        supabaseUrl: HOSTED_URL,
        supabaseAnonKey: "anon-key-anon-key-anon-key",
        webUrl,
      },
    },
  };
  // The vault answers the stored session under its key; other keys hold what the page stored.
  const init = `(() => {
    const vault = { ${JSON.stringify(SESSION_KEY)}: ${JSON.stringify(JSON.stringify(session))} };
    window.__stub.answers.kv_get = ({ key }) => vault[key] ?? null;
    window.__stub.answers.kv_set = ({ key, value }) => { vault[key] = value; return null; };
    window.__stub.answers.kv_remove = ({ key }) => { delete vault[key]; return null; };
  })();`;
  return { stub, init, token: session.access_token };
}

/**
 * The back end's realtime service: it accepts every channel the page joins,
 * binding each postgres_changes filter to an id, and pushes rows on request.
 */
export class Realtime {
  private ws: WebSocketRoute | null = null;
  private channels = new Map<string, { joinRef: string; ids: number[]; tables: string[] }>();
  private next = 1;

  constructor(private readonly nowMs: number) {}

  async route(page: Page): Promise<void> {
    await page.routeWebSocket(`${HOSTED_URL.replace("https", "wss")}/realtime/**`, (ws) => {
      this.ws = ws;
      ws.onMessage((raw) => {
        const [joinRef, ref, topic, event, payload] = JSON.parse(String(raw)) as [
          string,
          string,
          string,
          string,
          { config?: { postgres_changes?: { event: string; schema: string; table: string; filter?: string }[] } },
        ];
        if (event === "phx_join") {
          const wanted = payload.config?.postgres_changes ?? [];
          const bound = wanted.map((f) => ({ ...f, id: this.next++ }));
          this.channels.set(topic, { joinRef, ids: bound.map((b) => b.id), tables: wanted.map((w) => w.table) });
          ws.send(
            JSON.stringify([joinRef, ref, topic, "phx_reply", { status: "ok", response: { postgres_changes: bound } }]),
          );
        } else if (event === "heartbeat" || event === "phx_leave") {
          ws.send(JSON.stringify([joinRef, ref, topic, "phx_reply", { status: "ok", response: {} }]));
          if (event === "phx_leave") this.channels.delete(topic);
        }
      });
    });
  }

  /** Whether the page watches this channel now. */
  watching(name: string): boolean {
    return this.channels.has(`realtime:${name}`);
  }

  /** Pushes a changed row to the channel of that name. */
  push(name: string, type: "UPDATE" | "INSERT", record: Record<string, unknown>): void {
    const topic = `realtime:${name}`;
    const ch = this.channels.get(topic);
    if (!ch || !this.ws) throw new Error(`no channel ${topic}`);
    const data = {
      type,
      schema: "public",
      table: ch.tables[0],
      commit_timestamp: new Date(this.nowMs).toISOString(),
      columns: [],
      record,
      errors: null,
    };
    this.ws.send(JSON.stringify([ch.joinRef, null, topic, "postgres_changes", { ids: ch.ids, data }]));
  }
}

/**
 * Answers the back-end service's routes: empty tables, a refreshed session for
 * the token route, and its realtime feed (joins accepted, rows only when a test pushes them).
 */
export async function routeHostedBackend(
  page: Page,
  nowMs: number,
): Promise<{ refreshes: () => number; realtime: Realtime }> {
  let refreshes = 0;
  const realtime = new Realtime(nowMs);
  await realtime.route(page);
  const headers = { "access-control-allow-origin": "*", "x-supabase-api-version": "2024-01-01" };
  await page.route(`${HOSTED_URL}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === "/auth/v1/token") {
      refreshes++;
      const nowS = Math.floor(nowMs / 1000);
      return route.fulfill({
        status: 200,
        headers,
        contentType: "application/json",
        body: JSON.stringify({
          access_token: accessToken(nowS + 1),
          refresh_token: "refresh-2",
          token_type: "bearer",
          expires_in: 3600,
          expires_at: nowS + 3600,
          user: { id: "u1", email: "ana@example.com", aud: "authenticated", app_metadata: {}, user_metadata: {} },
        }),
      });
    }
    return route.fulfill({ status: 200, headers, contentType: "application/json", body: "[]" });
  });
  return { refreshes: () => refreshes, realtime };
}
