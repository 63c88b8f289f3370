// The agenda window's application: the calendar of the user's meetings in the
// interface language and the organisation's colours, its title "Calendar".
import { useCallback } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { useSystemLocale } from "../../platform/i18n/useSystemLocale";
import { useSettings } from "../../features/settings";
import { useBackend, useApplyBrand, useOrgBrand } from "../../features/account";
import { Agenda } from "../../features/agenda";
import { openMeeting, toastFromWindow } from "../../features/meetings";

export function AgendaApp() {
  const { settings, loaded } = useSettings();
  const { locale } = useSystemLocale(settings.uiLocale, loaded);
  const account = useBackend();
  const brand = useOrgBrand(account);
  useApplyBrand(brand, uiText("cal.title"));

  const join = useCallback((roomId: string) => void openMeeting(roomId, toastFromWindow), []);
  const copy = useCallback(async (text: string) => {
    try {
      if (inShell) await NativeBridge.copyText(text);
      else await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }, []);

  return (
    <div data-app="agenda" className="h-full">
      <Agenda account={account} brand={brand} locale={locale} join={join} copy={copy} />
    </div>
  );
}
