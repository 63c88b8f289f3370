import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { orgKey, setCachePort, switchOrg, cacheStorage, useCacheScope } from "../../../src/platform/cache";
import { RECENT_KEY, pushRecentLanguage, useRecentLanguages } from "../../../src/features/language/recent";

describe("useCacheScope", () => {
  it("follows an organisation switch at once and has no scope without a user", () => {
    setCachePort(null);
    const { result, rerender } = renderHook(({ user }) => useCacheScope(user), {
      initialProps: { user: "u1" as string | null },
    });
    expect(result.current).toEqual({ userId: "u1", orgId: null });
    act(() => {
      switchOrg(cacheStorage(), "u1", "org-9");
      // Another window's write reaches this page as a storage event.
      window.dispatchEvent(new StorageEvent("storage", { key: orgKey("u1") }));
    });
    expect(result.current).toEqual({ userId: "u1", orgId: "org-9" });
    rerender({ user: null });
    expect(result.current).toBeNull();
  });
});

describe("useRecentLanguages", () => {
  it("refreshes on this page's notice and on another window's storage change of its key", () => {
    const { result } = renderHook(() => useRecentLanguages());
    expect(result.current).toEqual([]);
    act(() => pushRecentLanguage("fr"));
    expect(result.current).toEqual(["fr"]);
    act(() => {
      localStorage.setItem(RECENT_KEY, JSON.stringify(["ja", "fr"]));
      window.dispatchEvent(new StorageEvent("storage", { key: "something-else" }));
    });
    expect(result.current).toEqual(["fr"]);
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: RECENT_KEY }));
    });
    expect(result.current).toEqual(["ja", "fr"]);
  });
});
