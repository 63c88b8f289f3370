// The signed-in user's organisation brand, shared by every window through the
// views' cache and fetched rarely, and its application to the page.
import { useEffect, useState } from "react";
import { inShell } from "../../platform/bridge";
import { shellApi } from "../../platform/shell";
import type { OrgBrand } from "../../platform/backend/org";
import { toOrgBrand } from "../../platform/backend/org";
import {
  CACHE_PREFIX,
  cacheEpoch,
  cacheKey,
  cacheStorage,
  clearCache,
  invalidateAll,
  isFresh,
  putEntry,
  readEntry,
  releaseLock,
  storedOrg,
  subscribeCache,
  switchOrg,
  takeLock,
} from "../../platform/cache";
import { paletteFor, type Palette } from "../../ui/theme/palette";

export const BRAND_FRESH_MS = 270_000;
export const BRAND_REFRESH_MS = 300_000;
export const LEGACY_BRAND_KEY = "vt-org-brand";
const PALETTE_NAMES = ["--accent", "--accent-2", "--accent-ink", "--accent-soft", "--on-accent"] as const;

export function brandVars(brand: OrgBrand | null | undefined): Palette | null {
  return brand ? paletteFor(brand.accent, brand.onAccent) : null;
}

export function brandName(brand: OrgBrand | null | undefined): string {
  return brand?.name.trim() || "Velmora";
}

export function windowTitle(title: string, brand: OrgBrand | null | undefined): string {
  return title ? `${title} — ${brandName(brand)}` : brandName(brand);
}

// The colours a brand's palette put on the root element. Only these are taken
// away again: the bar sets its own accent there, which a brand without a usable
// palette must leave as it is.
const brandSet = new Set<string>();

/** Sets the palette on the root element (or removes it) and the page and window title. */
export function applyBrand(brand: OrgBrand | null, title?: string): void {
  const root = document.documentElement;
  const vars = brandVars(brand);
  for (const name of PALETTE_NAMES) {
    const v = vars?.[name];
    if (v && /^#[0-9a-f]{6}$/i.test(v)) {
      root.style.setProperty(name, v);
      brandSet.add(name);
    } else if (brandSet.delete(name)) root.style.removeProperty(name);
  }
  root.dataset.brand = brand ? "org" : "velmora";
  if (title !== undefined) {
    const t = windowTitle(title, brand);
    document.title = t;
    if (inShell)
      shellApi()
        ?.window.setTitle(t)
        .catch(() => {});
  }
}

export function useApplyBrand(brand: OrgBrand | null, title?: string): void {
  useEffect(() => applyBrand(brand, title), [brand, title]);
}

interface AccountLike {
  ready: boolean;
  user: { id: string } | null;
  webUrl: string;
  backend: unknown;
}

type OrgSource = {
  getOrgContext?: (webUrl: string) => Promise<{ orgId: string | null; brand: OrgBrand | null; features: unknown }>;
  getOrgBrand?: (webUrl: string) => Promise<OrgBrand | null>;
};

function legacyBrand(userId: string): OrgBrand | null {
  try {
    const raw = localStorage.getItem(LEGACY_BRAND_KEY);
    const rec = raw ? (JSON.parse(raw) as { userId?: unknown; brand?: unknown }) : null;
    return rec && rec.userId === userId ? toOrgBrand(rec.brand) : null;
  } catch {
    return null;
  }
}

function cachedBrand(userId: string): OrgBrand | null {
  const s = cacheStorage();
  const entry = readEntry<OrgBrand | null>(s, cacheKey({ userId, orgId: storedOrg(s, userId) }, "brand"));
  return entry ? toOrgBrand(entry.v) : legacyBrand(userId);
}

/** Fetches the brand unless a fresh one is cached or another window is fetching it. */
export async function refreshBrand(source: OrgSource, webUrl: string, userId: string, force = false): Promise<void> {
  const s = cacheStorage();
  const scope = { userId, orgId: storedOrg(s, userId) };
  const brandEntry = readEntry(s, cacheKey(scope, "brand"));
  if (!force && isFresh(brandEntry, BRAND_FRESH_MS) && readEntry(s, cacheKey(scope, "features"))) return;
  const lock = `${CACHE_PREFIX}${userId}|@brand-fetch`;
  if (!takeLock(s, lock)) return;
  const epoch = cacheEpoch(s);
  try {
    let orgId = scope.orgId;
    let brand: OrgBrand | null;
    let features: unknown = null;
    if (source.getOrgContext) {
      const ctx = await source.getOrgContext(webUrl);
      orgId = ctx.orgId;
      brand = ctx.brand;
      features = ctx.features;
    } else if (source.getOrgBrand) {
      brand = await source.getOrgBrand(webUrl);
    } else return;
    // Signed out meanwhile: the answer belongs to no one now.
    if (epoch !== cacheEpoch(s)) return;
    if (orgId !== scope.orgId && switchOrg(s, userId, orgId)) invalidateAll();
    const next = { userId, orgId };
    if (features) putEntry(cacheKey(next, "features"), features, undefined, epoch);
    putEntry(cacheKey(next, "brand"), brand, undefined, epoch);
  } catch {
    /* the cached brand stays */
  } finally {
    releaseLock(s, lock);
  }
}

const PREVIEW_BRAND: OrgBrand = { name: "Acme Saúde", icon: null, accent: "#2f7de1", onAccent: null };

export function useOrgBrand(account: AccountLike): OrgBrand | null {
  const userId = account.user?.id ?? null;
  const [brand, setBrand] = useState<OrgBrand | null>(() => (userId ? cachedBrand(userId) : null));
  const preview = !inShell && new URLSearchParams(location.search).get("brand") === "1";

  useEffect(() => {
    if (preview) return setBrand(PREVIEW_BRAND);
    if (!userId) return;
    setBrand(cachedBrand(userId));
    return subscribeCache((key) => {
      if (key === "*" || key.endsWith("|brand")) setBrand(cachedBrand(userId));
    });
  }, [userId, preview]);

  // Signed out: nothing of the last user's organisation stays on any window.
  useEffect(() => {
    if (preview || !account.ready || userId) return;
    try {
      localStorage.removeItem(LEGACY_BRAND_KEY);
    } catch {
      /* nothing stored */
    }
    if (clearCache(cacheStorage()) > 0) invalidateAll();
    setBrand(null);
  }, [account.ready, userId, preview]);

  useEffect(() => {
    const source = account.backend as OrgSource | null;
    if (preview || !account.ready || !userId || !account.webUrl || !source) return;
    if (!source.getOrgContext && !source.getOrgBrand) return;
    const run = () => void refreshBrand(source, account.webUrl, userId);
    run();
    const timer = setInterval(run, BRAND_REFRESH_MS);
    window.addEventListener("focus", run);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", run);
    };
  }, [account.ready, account.backend, account.webUrl, userId, preview]);

  return brand;
}
