// The signed-in user as the bar's menus and caption badges show them (the
// profile's display name unless it only repeats the e-mail, else the user's
// name), and quitting from the island menu after the offline presence.
import { useCallback, useMemo } from "react";
import { inShell, NativeBridge } from "../../../platform/bridge";
import type { Account } from "../../../features/account";
import { quitAfter, type Me } from "./Menus";

type User = Account["user"];

export function meOf(user: User, displayName: string | null | undefined): Me | null {
  if (!user) return null;
  return {
    name: displayName && displayName !== user.email ? displayName : user.name || "",
    email: user.email,
    avatarUrl: user.avatarUrl ?? null,
  };
}

export function useMe(account: Pick<Account, "user" | "profile">): Me | null {
  const user = account.user;
  const displayName = account.profile?.displayName;
  return useMemo(() => meOf(user, displayName), [user, displayName]);
}

/** Quits the application once the hosted back end has heard the offline presence (or its time is up). */
export function useQuit(account: Pick<Account, "backend" | "mode" | "user" | "webUrl">, version: string): () => void {
  const { backend, mode, user, webUrl } = account;
  return useCallback(() => {
    const b = backend as { sendPresence?: (w: string, p: unknown) => Promise<void> } | null;
    const presence =
      mode === "supabase" && user && webUrl && b?.sendPresence
        ? b.sendPresence(webUrl, { version, room: null, offline: true })
        : null;
    quitAfter(presence, () => {
      if (inShell) NativeBridge.quit().catch(() => {});
    });
  }, [backend, mode, user, webUrl, version]);
}
