// Addresses of the maker's public sites that the views link to. They are
// build-time settings (Vite's VITE_* variables) with the production defaults.

function env(name: string): string {
  const vars = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const v = vars?.[name];
  return typeof v === "string" ? v.trim() : "";
}

const trimSlash = (s: string) => s.replace(/\/+$/, "");

/** The maker's own domain: web, rooms and events sites live on it or its subdomains. */
export const MAKER_DOMAIN = env("VITE_MAKER_DOMAIN") || "velmora.com";
export const SITE_URL = trimSlash(env("VITE_SITE_URL") || `https://${MAKER_DOMAIN}`);
export const ROOMS_BASE = trimSlash(env("VITE_ROOMS_URL") || `https://rooms.${MAKER_DOMAIN}`);
export const EVENTS_BASE = trimSlash(env("VITE_EVENTS_URL") || `https://events.${MAKER_DOMAIN}`);

/** True for an https address whose host is the maker's domain or one of its subdomains. */
export function onMakerDomain(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== "https:") return false;
  const host = url.hostname.toLowerCase();
  return host === MAKER_DOMAIN || host.endsWith(`.${MAKER_DOMAIN}`);
}

const LETTERS = "abcdefghijklmnopqrstuvwxyz";
export const format343 = (letters: string) => `${letters.slice(0, 3)}-${letters.slice(3, 7)}-${letters.slice(7, 10)}`;

/** A new room id from the page's cryptographic source, every letter equally likely. */
export function newRoomId(): string {
  let letters = "";
  const block = new Uint8Array(16);
  while (letters.length < 10) {
    crypto.getRandomValues(block);
    for (const b of block) {
      // 234 = 9 × 26: larger bytes would favour the first letters.
      if (b < 234 && letters.length < 10) letters += LETTERS[b % 26];
    }
  }
  return format343(letters);
}

export function eventsBase(configuredBase: string): string {
  const base = configuredBase.trim();
  if (!base || onMakerDomain(base)) return EVENTS_BASE;
  return trimSlash(base);
}

export function eventLink(base: string, room: string): string {
  return `${eventsBase(base)}/s/${room}`;
}
