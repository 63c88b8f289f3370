// Interface language, start-up, the meeting reminder, the first-run setup,
// the island tutorial and the web application.
import { ExternalLink, Sparkles } from "lucide-react";
import { Button, SelectBox, SettingsGroup, SettingsRow, Switch } from "../../../ui/kit";
import { platformLabel, uiLocales, uiLocaleTitles, uiText, isUiLocale } from "../../../platform/i18n/locale";
import type { SystemLocale } from "../../../platform/i18n/useSystemLocale";
import type { Settings } from "../../../platform/types";
import type { SettingsChange } from "../../settings";
import { useCompact, controlSize, selectSizing } from "../../../ui/density";
import { openWebPage, startIslandTour, webPagesOffered, type WebAccount } from "./general";

const REMINDERS = [0, 1, 5, 10] as const;

export function GeneralSection({
  settings,
  update,
  locale,
  account,
  onTour,
}: {
  settings: Settings;
  update: (c: SettingsChange) => void;
  locale: SystemLocale;
  account: WebAccount | null;
  onTour?: () => void;
}) {
  const compact = useCompact();
  const size = controlSize(compact);
  const sel = selectSizing(compact);
  const manual = isUiLocale(settings.uiLocale);
  const systemName = uiLocaleTitles[locale.systemLocale];
  const reminderRaw = Number(settings.meetingReminderMin);
  const reminder =
    (REMINDERS as readonly number[]).includes(reminderRaw) && settings.meetingReminderMin != null ? reminderRaw : 5;
  const skipped = settings.onboardingSkipped === true;
  return (
    <SettingsGroup title={uiText("nav.general")} note={uiText("general.closeHint")}>
      <SettingsRow
        label={uiText("uiLang.title")}
        detail={
          manual ? (
            <span data-ui-lang-detail="manual">
              {uiText("uiLang.manual", { name: systemName })}
              <span aria-hidden="true"> · </span>
              <button
                type="button"
                data-ui-lang-system=""
                className="cursor-default text-accent-ink hover:underline"
                onClick={() => update({ uiLocale: "" })}
              >
                {uiText("uiLang.system")}
              </button>
            </span>
          ) : (
            <span data-ui-lang-detail="system" className="inline-flex items-center gap-1">
              <Sparkles aria-hidden="true" className="size-3 text-accent" />
              {/* A system locale that names no language (C, POSIX) leaves the app's default, not a detection. */}
              {locale.named
                ? uiText("uiLang.detected", { name: systemName, os: platformLabel(locale.platform) })
                : uiText("uiLang.default", { name: systemName })}
            </span>
          )
        }
      >
        <SelectBox
          size={sel.size}
          // Wider than the other selects in the bar's panel: "System language (…)" with the
          // locale's own name ("Idioma do sistema (Português (Brasil))") was cut at their width.
          style={{ maxWidth: compact ? 300 : sel.maxWidth }}
          aria-label={uiText("uiLang.title")}
          data-ui-lang=""
          value={manual ? (settings.uiLocale as string) : ""}
          onChange={(e) => update({ uiLocale: e.currentTarget.value })}
        >
          <option value="">{uiText("uiLang.system.option", { name: systemName })}</option>
          {uiLocales.map((l) => (
            <option key={l} value={l} lang={l} dir="auto">
              {uiLocaleTitles[l]}
            </option>
          ))}
        </SelectBox>
      </SettingsRow>
      <SettingsRow label={uiText("general.autostart")} detail={uiText("general.autostart.detail")}>
        <Switch
          size={size}
          label={uiText("general.autostart")}
          checked={settings.autostart === true}
          onChange={(on) => update({ autostart: on })}
        />
      </SettingsRow>
      <SettingsRow label={uiText("agenda.reminder.setting")} detail={uiText("agenda.reminder.setting.detail")}>
        <SelectBox
          size={size}
          style={{ maxWidth: compact ? 280 : 320 }}
          data-meeting-reminder=""
          aria-label={uiText("agenda.reminder.setting")}
          value={String(reminder)}
          onChange={(e) => update({ meetingReminderMin: Number(e.currentTarget.value) })}
        >
          {REMINDERS.map((n) => (
            <option key={n} value={String(n)}>
              {n === 0 ? uiText("agenda.reminder.off") : uiText("agenda.reminder.n", { n })}
            </option>
          ))}
        </SelectBox>
      </SettingsRow>
      <SettingsRow label={uiText("general.showBar")}>
        <Switch
          size={size}
          label={uiText("general.showBar")}
          checked={settings.startMinimized !== true}
          onChange={(on) => update({ startMinimized: !on })}
        />
      </SettingsRow>
      <SettingsRow
        label={uiText("general.setup")}
        detail={uiText(skipped ? "general.setup.skipped" : "general.setup.detail")}
      >
        <Button
          size={size}
          variant="secondary"
          data-setup-redo={skipped ? "finish" : "redo"}
          onClick={() => update({ onboardingDone: false })}
        >
          {uiText(skipped ? "general.setup.finish" : "general.setup.redo")}
        </Button>
      </SettingsRow>
      <SettingsRow label={uiText("general.tour")} detail={uiText("general.tour.detail")}>
        <Button
          size={size}
          variant="secondary"
          data-tour-open=""
          onClick={() => (onTour ? onTour() : startIslandTour())}
        >
          {uiText("tour.open")}
        </Button>
      </SettingsRow>
      {/* A build without the web application's address has no page to offer here. */}
      {webPagesOffered() && (
        <SettingsRow label={uiText("general.web")} detail={uiText("general.web.detail")}>
          <Button
            size={size}
            variant="secondary"
            iconEnd={<ExternalLink aria-hidden="true" className="size-3.5" />}
            onClick={() => void openWebPage(account, "/")}
          >
            {uiText("general.web.btn")}
          </Button>
        </SettingsRow>
      )}
    </SettingsGroup>
  );
}
