// Step 5: how to use it on a call — choose the virtual microphone in the call
// application's audio settings, then press the island's button.
import { useEffect, useState, type ReactNode } from "react";
import { ArrowRight, Check, Copy } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { inShell, NativeBridge } from "../../../platform/bridge";
import { FlagIcon } from "../../../ui/flags";
import { Button } from "../../../ui/kit";
import { languageShortLabel } from "../../../features/engine";
import { userInitials } from "./rules";

/** A text with one placeholder set in bold. */
function Bold({ text, name, value }: { text: string; name: string; value: string }) {
  const [before, after = ""] = text.split(`{${name}}`, 2);
  return (
    <>
      {before}
      <strong className="text-ink">{value}</strong>
      {after}
    </>
  );
}

function Numbered({ n, children }: { n: number; children: ReactNode }) {
  return (
    <li className="flex gap-3">
      <span className="grid size-6 shrink-0 place-items-center rounded-full bg-surface-3 text-caption font-semibold text-ink">
        {n}
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-2 text-body text-ink-2">{children}</div>
    </li>
  );
}

async function copyText(text: string): Promise<void> {
  try {
    if (!inShell) throw new Error("no shell");
    await NativeBridge.copyText(text);
  } catch {
    await navigator.clipboard?.writeText(text).catch(() => {});
  }
}

export function CallStep({
  vmicName,
  phones,
  own,
  other,
  name,
  email,
}: {
  vmicName: string;
  phones: string;
  own: string;
  other: string;
  name: string;
  email: string;
}) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  const named = vmicName.toLowerCase().includes("velmora");
  const go = uiText("bar.on.short");
  return (
    <ol className="flex flex-col gap-4" data-onb-step="call">
      <Numbered n={1}>
        <p>{uiText("onb.call.1")}</p>
      </Numbered>
      <Numbered n={2}>
        {named ? (
          <>
            <p>
              <Bold text={uiText("onb.call.2")} name="name" value={vmicName} />
            </p>
            <div className="flex items-center gap-2">
              <code className="rounded-sm bg-surface-2 px-2 py-1 font-mono text-caption text-ink">{vmicName}</code>
              <Button
                size="sm"
                variant="ghost"
                data-onb-copy=""
                icon={copied ? <Check /> : <Copy />}
                onClick={() => void copyText(vmicName).then(() => setCopied(true))}
              >
                {uiText(copied ? "onb.call.copied" : "onb.call.copy")}
              </Button>
            </div>
          </>
        ) : (
          <p data-onb-generic="">{uiText("onb.call.2.generic")}</p>
        )}
        <p className="text-caption text-muted">{uiText("onb.call.2.note")}</p>
        <div aria-hidden className="flex flex-col gap-2 rounded-md border border-line bg-surface-2 p-3 text-caption">
          <span className="font-semibold text-muted">{uiText("onb.call.mini.title")}</span>
          <span className="flex items-center justify-between gap-2">
            <span className="text-muted">{uiText("audio.mic")}</span>
            <span className="truncate rounded-sm border border-accent bg-accent-soft px-2 py-0.5 text-accent-ink">
              {vmicName || uiText("onb.sound.vmic")}
            </span>
          </span>
          <span className="flex items-center justify-between gap-2">
            <span className="text-muted">{uiText("onb.call.mini.spk")}</span>
            <span className="truncate rounded-sm border border-line px-2 py-0.5 text-ink-2">
              {phones || uiText("audio.none")}
            </span>
          </span>
        </div>
      </Numbered>
      <Numbered n={3}>
        <p>
          <Bold text={uiText("onb.call.3")} name="go" value={go} />
        </p>
        <div
          aria-hidden
          className="flex items-center gap-1.5 self-start rounded-pill bg-black px-2 py-1.5 text-caption text-white"
        >
          <span className="grid size-6 place-items-center rounded-full bg-white/15 text-micro font-semibold">
            {userInitials(name, email)}
          </span>
          <span className="rounded-pill bg-accent px-2.5 py-0.5 font-semibold text-on-accent">{go}</span>
          <span className="flex items-center gap-1 rounded-pill bg-white/10 px-2 py-0.5">
            <FlagIcon lang={own} size={12} />
            {languageShortLabel(own, other)}
            <ArrowRight className="size-3 rtl:rotate-180" />
            <FlagIcon lang={other} size={12} />
            {languageShortLabel(other, own)}
          </span>
        </div>
      </Numbered>
    </ol>
  );
}
