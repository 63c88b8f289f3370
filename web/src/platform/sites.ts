// Addresses of the maker's sites that the views link to. They are build-time
// settings with the production defaults: the build of the application passes
// its CMake settings (VELMORA_WEB_URL, VELMORA_ROOMS_URL, VELMORA_EVENTS_URL,
// VELMORA_SERVER_DOMAIN) to the front end's build as Vite's VITE_* variables.
// Inside the application the web and rooms addresses are the ones it reports
// (`app_info`): the native side reads them by one rule for itself too (what
// the meeting window shows, where open_web goes), and a build configured with
// neither has neither, so the views never offer a page that cannot open.
import { inShell } from "./bridge";

function env(name: string): string {
  const vars = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const v = vars?.[name];
  return typeof v === "string" ? v.trim() : "";
}

/** An address setting: https, or http on this machine (a development build); anything else counts as unset. */
function address(name: string): string {
  const v = env(name);
  return /^https:\/\/[^/\s]/i.test(v) || /^http:\/\/(localhost|127\.0\.0\.1)([:/]|$)/i.test(v) ? v : "";
}

const trimSlash = (s: string) => s.replace(/\/+$/, "");

/** The maker's own domain: web, rooms and events sites live on it or its subdomains. */
export const MAKER_DOMAIN = env("VITE_MAKER_DOMAIN").toLowerCase() || "velmora.com";
export const SITE_URL = trimSlash(address("VITE_SITE_URL") || `https://${MAKER_DOMAIN}`);
/** The web application, where a page outside the application sends the user (the application asks the native side). */
export const WEB_URL = trimSlash(address("VITE_WEB_URL") || `https://app.${MAKER_DOMAIN}`);
export const ROOMS_BASE = trimSlash(address("VITE_ROOMS_URL") || `https://rooms.${MAKER_DOMAIN}`);
export const EVENTS_BASE = trimSlash(address("VITE_EVENTS_URL") || `https://events.${MAKER_DOMAIN}`);
/** Where the translation servers are hosted (the firewall list names it). */
export const SERVER_DOMAIN = env("VITE_SERVER_DOMAIN").toLowerCase() || "proxy.runpod.net";

const reportedAddress = (v: unknown): string => (typeof v === "string" ? trimSlash(v.trim()) : "");

let reported: { web: string; rooms: string } | null = null;

/** Takes the application's word on this build's addresses (its `app_info`); each is empty when the build has none. */
export function reportSites(info: { webUrl?: unknown; roomsUrl?: unknown } | null): void {
  reported = info ? { web: reportedAddress(info.webUrl), rooms: reportedAddress(info.roomsUrl) } : null;
}

/** The web application this page opens pages of: as `roomsBase`, for the web address. */
export function webAppBase(): string {
  if (reported) return reported.web;
  return inShell ? "" : WEB_URL;
}

/**
 * The rooms site this page opens rooms on: the application's (empty when the build has none, and until
 * it has said); a page outside the application uses the built one.
 */
export function roomsBase(): string {
  if (reported) return reported.rooms;
  return inShell ? "" : ROOMS_BASE;
}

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
