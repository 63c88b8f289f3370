// Addresses of the maker's public sites that the views link to. They are
// build-time settings (Vite's VITE_* variables) with the production defaults.

function env(name: string): string {
  const vars = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const v = vars?.[name];
  return typeof v === 'string' ? v.trim() : '';
}

const trimSlash = (s: string) => s.replace(/\/+$/, '');

/** The maker's own domain: web, rooms and events sites live on it or its subdomains. */
export const MAKER_DOMAIN = env('VITE_MAKER_DOMAIN') || 'velmora.com';
export const SITE_URL = trimSlash(env('VITE_SITE_URL') || `https://${MAKER_DOMAIN}`);
export const ROOMS_BASE = trimSlash(env('VITE_ROOMS_URL') || `https://rooms.${MAKER_DOMAIN}`);
export const EVENTS_BASE = trimSlash(env('VITE_EVENTS_URL') || `https://events.${MAKER_DOMAIN}`);

/** True for an https address whose host is the maker's domain or one of its subdomains. */
export function onMakerDomain(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol !== 'https:') return false;
  const host = url.hostname.toLowerCase();
  return host === MAKER_DOMAIN || host.endsWith(`.${MAKER_DOMAIN}`);
}
