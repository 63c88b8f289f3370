// A release build without the back end's configuration cannot sign anyone in.
import { NativeBridge, inShell } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import { SITE_URL } from "../../platform/sites";
import { Btn, Logo } from "../../features/account";

export const DOWNLOAD_URL = `${SITE_URL}/download`;

export function ConfigMissing() {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 px-8 pb-8 text-center" data-config-missing>
      <Logo size={56} />
      <h1 className="font-head text-h2">{uiText("config.missing.title")}</h1>
      <p className="text-body text-muted">{uiText("config.missing.detail")}</p>
      <Btn variant="primary" onClick={() => inShell && NativeBridge.openUrl(DOWNLOAD_URL).catch(() => {})}>
        {uiText("config.missing.download")}
      </Btn>
    </div>
  );
}
