// What the user can hand to IT when a network blocks the translation: the
// addresses to allow, and what was seen. The domains are configuration.
import { MAKER_DOMAIN, SERVER_DOMAIN } from "../../../platform/sites";
import type { NetKind } from "./startIssue";

export const PRODUCT_DOMAIN = MAKER_DOMAIN;
export const SERVERS_DOMAIN = SERVER_DOMAIN;
export const ROOM_MEDIA_DOMAIN = "livekit.cloud";
export const BACKEND_DOMAIN = "supabase.co";

export interface FirewallHost {
  host: string;
  use: { pt: string; en: string };
  websocket: boolean;
}

const wildcard = (domain: string) => `*.${domain}`;

const ROOM_MEDIA: FirewallHost = {
  host: wildcard(ROOM_MEDIA_DOMAIN),
  use: { pt: "vídeo e áudio das salas", en: "room video and audio" },
  websocket: true,
};
const BACKEND: FirewallHost = {
  host: wildcard(BACKEND_DOMAIN),
  use: { pt: "login do app de PC", en: "PC app sign-in" },
  websocket: false,
};

export function underDomain(host: string, domain: string): boolean {
  const h = host.toLowerCase().replace(/:\d+$/, "");
  return h === domain || h.endsWith(`.${domain}`);
}

/** The edge list when the blocked host is known and not one of the translation servers; else the default list. */
export function firewallHosts(blockedHost: string): FirewallHost[] {
  if (blockedHost && !underDomain(blockedHost, SERVERS_DOMAIN)) {
    return [
      {
        host: wildcard(PRODUCT_DOMAIN),
        use: {
          pt: "app, salas, login e servidores de tradução (áudio ao vivo)",
          en: "app, rooms, sign-in and translation servers (live audio)",
        },
        websocket: true,
      },
      ROOM_MEDIA,
      BACKEND,
    ];
  }
  return [
    {
      host: wildcard(PRODUCT_DOMAIN),
      use: { pt: "app, salas e login", en: "app, rooms and sign-in" },
      websocket: false,
    },
    {
      host: wildcard(SERVERS_DOMAIN),
      use: { pt: "servidores de tradução (áudio ao vivo)", en: "translation servers (live audio)" },
      websocket: true,
    },
    ROOM_MEDIA,
    BACKEND,
  ];
}

const SEEN: Record<NetKind, { pt: string; en: string }> = {
  tls: {
    pt: "o certificado foi trocado por outro (inspeção de TLS)",
    en: "the certificate was replaced (TLS inspection)",
  },
  html: {
    pt: "veio uma página no lugar da conexão (bloqueio por categoria)",
    en: "a web page came back instead of the connection (category block)",
  },
  timeout: { pt: "a conexão não abriu (tempo esgotado)", en: "the connection never opened (timed out)" },
  other: { pt: "a conexão foi recusada", en: "the connection was refused" },
};

/** The text copied for IT: Portuguese when the interface locale begins with "pt", else English. */
export function firewallText(locale: string, netKind: NetKind | null, host: string): string {
  const pt = locale.toLowerCase().startsWith("pt");
  const lang = pt ? "pt" : "en";
  const lines = [
    pt
      ? "Velmora — endereços para liberar no firewall/proxy/VPN"
      : "Velmora — addresses to allow on the firewall/proxy/VPN",
    pt
      ? "Porta 443 (HTTPS), saída. Os marcados com WebSocket precisam de Upgrade liberado e SEM inspeção de TLS (sem trocar o certificado)."
      : "Port 443 (HTTPS), outbound. The ones marked WebSocket need Upgrade allowed and NO TLS inspection (no certificate replacement).",
    "",
    ...firewallHosts(host).map((h) => `- ${h.host} — ${h.use[lang]}${h.websocket ? " · WebSocket" : ""}`),
  ];
  if (netKind) {
    lines.push("", `${pt ? "O que vimos" : "What we saw"}: ${SEEN[netKind][lang]}${host ? ` (${host})` : ""}.`);
  }
  return lines.join("\n");
}
