// Who is signed in, signing in and out; and, with the demo back end only, the
// direct translation-server address used in development.
import { useState } from "react";
import { UserRound } from "lucide-react";
import { Avatar, Button, ConfirmButtons, SettingsGroup, SettingsRow, StatusDot, TextInput } from "../../../ui/kit";
import { uiText } from "../../../platform/i18n/locale";
import { NativeBridge } from "../../../platform/bridge";
import type { Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import type { Account } from "../../account";
import type { OrgBrand } from "../../../platform/backend/org";
import { useControlSize } from "../../../ui/density";
import { PLACEHOLDER_SERVER_URL } from "../../settings";

export function SignOutRow({ busy, signOut }: { busy: boolean; signOut: () => Promise<unknown> }) {
  const size = useControlSize();
  const [confirming, setConfirming] = useState(false);
  if (!confirming) {
    return (
      <SettingsRow label={uiText("account.signOut")}>
        <Button size={size} variant="secondary" disabled={busy} data-sign-out="" onClick={() => setConfirming(true)}>
          {uiText("account.signOut.btn")}
        </Button>
      </SettingsRow>
    );
  }
  return (
    <SettingsRow label={uiText("account.signOut")} detail={uiText("account.signOut.confirm")}>
      <ConfirmButtons
        size={size}
        cancelLabel={uiText("account.signOut.cancel")}
        confirmLabel={uiText("account.signOut.btn")}
        disabled={busy}
        confirmAttrs={{ "data-sign-out-confirm": "" }}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          signOut().catch(() => {
            // The account hook reports its own errors; the row keeps its state.
          });
        }}
      />
    </SettingsRow>
  );
}

export function AccountSection({ account, brand }: { account: Account; brand: OrgBrand | null }) {
  const size = useControlSize();
  if (!account.ready) return null;
  const demo = account.mode === "mock";
  const user = account.user;
  if (!user) {
    return (
      <SettingsGroup title={uiText("nav.account")} note={uiText(demo ? "account.demo" : "account.google.hint")}>
        <SettingsRow
          icon={undefined}
          label={
            <span className="flex items-center gap-3">
              <span
                aria-hidden="true"
                className="flex size-11 shrink-0 items-center justify-center rounded-full bg-surface-3 text-muted [&_svg]:size-5"
              >
                <UserRound />
              </span>
              <span className="flex min-w-0 flex-col">
                <span>{uiText("account.notSignedIn")}</span>
                <span className="text-caption text-muted">{uiText("account.notSignedIn.detail")}</span>
              </span>
            </span>
          }
        >
          <Button
            size={size}
            variant="primary"
            data-sign-in=""
            onClick={() => NativeBridge.showLogin().catch(() => {})}
          >
            {uiText("account.signIn")}
          </Button>
        </SettingsRow>
      </SettingsGroup>
    );
  }
  const displayName = account.profile?.displayName?.trim() || "";
  const name = displayName || user.email;
  // The server the engine is handed: the application's own address when it
  // names one, which the pod's would otherwise hide.
  const server = account.serverInUse;
  const podInUse = !!account.pod && server === account.pod.url.trim();
  return (
    <SettingsGroup title={uiText("nav.account")} note={demo ? uiText("account.demo") : undefined}>
      <div
        data-account-row=""
        className="flex items-center gap-3 px-4 py-3 in-data-[density=compact]:px-3 in-data-[density=compact]:py-2"
      >
        <Avatar name={name} size="lg" />
        <div className="flex min-w-0 flex-col">
          <span className="truncate text-body font-semibold text-ink">{name}</span>
          <span className="truncate text-caption text-muted">
            {user.email}
            {brand && (
              <>
                {" · "}
                <span data-brand-name="">{brand.name}</span>
              </>
            )}
          </span>
        </div>
      </div>
      {demo && (
        <SettingsRow label={uiText("account.pod")} detail={server || uiText("account.pod.none")}>
          {server ? (
            <StatusDot tone="ok">{podInUse ? account.pod!.region : hostOf(server)}</StatusDot>
          ) : (
            <StatusDot tone="warn">{uiText("account.pod.none.short")}</StatusDot>
          )}
        </SettingsRow>
      )}
      <SignOutRow busy={account.busy} signOut={account.signOut} />
    </SettingsGroup>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function ServerSection({ settings, update }: { settings: Settings; update: (c: SettingsChange) => void }) {
  const size = useControlSize();
  return (
    <SettingsGroup title={uiText("server.title")}>
      <SettingsRow stacked label={uiText("server.url")} detail={uiText("server.url.detail")}>
        <TextInput
          size={size}
          spellCheck={false}
          data-server-url=""
          placeholder={PLACEHOLDER_SERVER_URL}
          value={text(settings.serverUrl)}
          onChange={(e) => update({ serverUrl: e.currentTarget.value })}
        />
      </SettingsRow>
      <SettingsRow stacked label={uiText("server.token")} detail={uiText("server.token.detail")}>
        <TextInput
          size={size}
          type="password"
          autoComplete="off"
          value={text(settings.token)}
          onChange={(e) => update({ token: e.currentTarget.value })}
        />
      </SettingsRow>
      <SettingsRow label={uiText("server.session")} detail={uiText("server.session.detail")}>
        <TextInput
          size={size}
          spellCheck={false}
          className="w-[200px]"
          value={text(settings.sessionId)}
          onChange={(e) => update({ sessionId: e.currentTarget.value })}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}
