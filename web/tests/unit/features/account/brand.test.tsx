// The organisation brand: its palette on the page beside the bar's own accent,
// the freshness that lets one fetch serve every window, and the sign-out that
// takes every trace of the organisation off the page.
import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyBrand,
  BRAND_FRESH_MS,
  LEGACY_BRAND_KEY,
  refreshBrand,
  useOrgBrand,
} from "../../../../src/features/account/useOrgBrand";
import type { OrgBrand } from "../../../../src/platform/backend/org";
import {
  CACHE_PREFIX,
  cacheKey,
  cacheStorage,
  putEntry,
  readEntry,
  releaseLock,
  setCachePort,
  subscribeCache,
  takeLock,
} from "../../../../src/platform/cache";

const root = () => document.documentElement.style;
const brand = (accent: string | null): OrgBrand => ({ name: "Acme", icon: null, accent, onAccent: null });

afterEach(() => {
  for (const n of ["--accent", "--accent-2", "--accent-ink", "--accent-soft", "--on-accent"]) root().removeProperty(n);
  applyBrand(null);
});

describe("the brand's palette on the page", () => {
  it("leaves the bar's own accent to a brand without a usable colour, and takes back only its own colours", () => {
    // The bar's choice of accent, set before any brand arrives.
    root().setProperty("--accent", "#0a84ff");
    applyBrand(brand(null));
    expect(root().getPropertyValue("--accent")).toBe("#0a84ff");
    // A red accent is refused as danger-like: no palette either.
    applyBrand(brand("#ff0000"));
    expect(root().getPropertyValue("--accent")).toBe("#0a84ff");
    expect(document.documentElement.dataset.brand).toBe("org");

    applyBrand(brand("#2f7de1"));
    const branded = root().getPropertyValue("--accent");
    expect(branded).toMatch(/^#[0-9a-f]{6}$/);
    expect(branded).not.toBe("#0a84ff");
    expect(root().getPropertyValue("--accent-soft")).not.toBe("");
    // The brand's colours go with it; what stands then is the style sheet's (or the bar's, which sets it again).
    applyBrand(brand(null));
    expect(root().getPropertyValue("--accent")).toBe("");
    expect(root().getPropertyValue("--accent-soft")).toBe("");
    applyBrand(null);
    expect(document.documentElement.dataset.brand).toBe("velmora");
  });
});

describe("fetching the brand", () => {
  const userId = "u1";
  const scope = { userId, orgId: null };
  let fetches: number;
  const source = {
    getOrgContext: async () => {
      fetches++;
      return { orgId: null, brand: brand("#2f7de1"), features: { aiAvatar: false } };
    },
  };
  beforeEach(() => {
    fetches = 0;
    setCachePort(null);
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it("fetches only when the cached brand is older than the freshness window or its features are missing", async () => {
    await refreshBrand(source, "https://web.test", userId);
    expect(fetches).toBe(1);
    expect(readEntry(cacheStorage(), cacheKey(scope, "brand"))?.v).toMatchObject({ name: "Acme" });
    // Focus events and other windows within the window: the cached copy serves.
    vi.advanceTimersByTime(BRAND_FRESH_MS - 1);
    await refreshBrand(source, "https://web.test", userId);
    expect(fetches).toBe(1);
    // Forced, or once stale, it fetches again.
    await refreshBrand(source, "https://web.test", userId, true);
    expect(fetches).toBe(2);
    vi.advanceTimersByTime(BRAND_FRESH_MS + 1);
    await refreshBrand(source, "https://web.test", userId);
    expect(fetches).toBe(3);
    // A fresh brand without the features it came with is fetched again.
    localStorage.removeItem(cacheKey(scope, "features"));
    await refreshBrand(source, "https://web.test", userId);
    expect(fetches).toBe(4);
  });

  it("leaves the fetch to the window that holds the lock, and lets go of the lock when the fetch fails", async () => {
    const lock = `${CACHE_PREFIX}${userId}|@brand-fetch`;
    expect(takeLock(cacheStorage(), lock)).toBe(true);
    await refreshBrand(source, "https://web.test", userId);
    expect(fetches).toBe(0);
    releaseLock(cacheStorage(), lock);
    const failing = {
      getOrgContext: async () => {
        fetches++;
        throw new Error("HTTP 500");
      },
    };
    await refreshBrand(failing, "https://web.test", userId);
    expect(fetches).toBe(1);
    expect(takeLock(cacheStorage(), lock)).toBe(true);
  });
});

describe("signing out", () => {
  it("clears every cached entry and the older brand record, tells the other windows, and shows no brand", async () => {
    setCachePort(null);
    const u = { id: "u1" };
    putEntry(cacheKey({ userId: "u1", orgId: null }, "brand"), brand("#2f7de1"));
    putEntry(cacheKey({ userId: "u1", orgId: null }, "voices"), []);
    localStorage.setItem(LEGACY_BRAND_KEY, JSON.stringify({ userId: "u1", brand: brand("#2f7de1") }));
    const heard: string[] = [];
    const off = subscribeCache((k) => heard.push(k));
    let shown: OrgBrand | null = null;
    function View({ user }: { user: { id: string } | null }) {
      shown = useOrgBrand({ ready: true, user, webUrl: "", backend: null });
      return null;
    }
    const { rerender } = render(<View user={u} />);
    expect(shown).toMatchObject({ name: "Acme" });
    await act(async () => rerender(<View user={null} />));
    off();
    expect(shown).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.startsWith(CACHE_PREFIX))).toEqual([]);
    expect(localStorage.getItem(LEGACY_BRAND_KEY)).toBeNull();
    expect(heard).toContain("*");
  });
});
