// The virtual microphone: the status card shown when it is missing, and the
// audio panel's row with its install button.
import { useEffect, useState } from "react";
import { Check, CircleCheck, Copy, RefreshCw, TriangleAlert } from "lucide-react";
import { Badge, Button, SettingsRow } from "../../../ui/kit";
import { mergeClasses } from "../../../ui/kit/classes";
import { uiText, uiTextOf } from "../../../platform/i18n/locale";
import { NativeBridge } from "../../../platform/bridge";
import type { VirtualAudioStatus } from "../../../platform/types";
import { useControlSize } from "../../../ui/density";
import { installFailureText, VMIC_PROBLEMS, vmicListed, vmicRows } from "../rules/vmic";

async function copy(text: string): Promise<void> {
  try {
    await NativeBridge.copyText(text);
  } catch {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Nothing more to try; the check mark still shows.
    }
  }
}

function StatusLine({ ok, title, detail, end }: { ok: boolean; title: string; detail: string; end: string }) {
  return (
    <div className="flex items-center gap-2.5 py-1.5">
      <span
        aria-hidden="true"
        className={mergeClasses("flex shrink-0 [&_svg]:size-4", ok ? "text-accent" : "text-warning")}
      >
        {ok ? <CircleCheck /> : <TriangleAlert />}
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-body text-ink">{title}</span>
        <span className="text-caption text-muted">{detail}</span>
      </span>
      <span className="text-caption text-muted">{end}</span>
    </div>
  );
}

export function VmicStatusCard({
  status,
  onChanged,
  className,
}: {
  status: VirtualAudioStatus;
  onChanged: () => void;
  className?: string;
}) {
  const size = useControlSize();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [copied, setCopied] = useState(false);
  const rows = vmicRows(status);
  const problem = (VMIC_PROBLEMS as readonly string[]).includes(status.problem) ? status.problem : "";
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(t);
  }, [copied]);
  const create = async () => {
    setBusy(true);
    setMessage("");
    try {
      await NativeBridge.installVbcable();
    } catch (e) {
      setMessage(installFailureText(e));
    }
    setBusy(false);
    onChanged();
  };
  return (
    <div data-vmic-card="" className={mergeClasses("flex flex-col gap-2 rounded-md bg-surface-2 p-3", className)}>
      <p className="text-body font-semibold text-ink">{uiText("vmic.linux.title")}</p>
      <p className="text-caption text-muted">{uiText("vmic.linux.lead")}</p>
      <div className="flex flex-col">
        <StatusLine {...rows.server} end={rows.server.ok ? "ok" : "—"} />
        <StatusLine {...rows.mic} end={uiText(rows.mic.ok ? "vmic.linux.ready" : "vmic.linux.missing")} />
      </div>
      {problem && (
        <div
          data-vmic-problem={problem}
          className="flex flex-col gap-2 rounded-md bg-warning-soft p-2.5 text-caption text-warning-ink"
        >
          <span>{uiTextOf(`vmic.linux.problem.${problem}`)}</span>
          {status.fixCommand && (
            <span className="flex items-center gap-2">
              <code
                dir="ltr"
                className="min-w-0 flex-1 truncate rounded-xs bg-surface px-2 py-1 font-mono text-ink select-text"
              >
                {status.fixCommand}
              </code>
              <Button
                size="sm"
                variant="secondary"
                icon={copied ? <Check /> : <Copy />}
                onClick={() => {
                  void copy(status.fixCommand).then(() => setCopied(true));
                }}
              >
                {uiText("vmic.copy")}
              </Button>
            </span>
          )}
        </div>
      )}
      {!status.micReady && (problem === "create_failed" || problem === "") && (
        <Button
          size={size}
          variant="primary"
          data-vmic-create=""
          disabled={busy}
          icon={<RefreshCw className={busy ? "animate-spin" : undefined} />}
          onClick={() => void create()}
          className="self-start"
        >
          {uiText("vmic.linux.create")}
        </Button>
      )}
      {message && (
        <p data-vmic-message="" className="text-caption text-warning-ink">
          {message}
        </p>
      )}
    </div>
  );
}

export function VmicRow({
  inputs,
  onRefresh,
}: {
  inputs: readonly { name: string }[] | null | undefined;
  onRefresh: () => void;
}) {
  const size = useControlSize();
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState("");
  const present = vmicListed(inputs);
  useEffect(() => {
    if (present && !installing) setFailure("");
  }, [present, installing]);
  const install = async () => {
    setInstalling(true);
    try {
      const ok = await NativeBridge.installVbcable();
      if (!ok) setFailure(uiText("audio.cable.install.failed", { error: uiText("audio.cable.install.noDriver") }));
    } catch (e) {
      setFailure(installFailureText(e));
    }
    setInstalling(false);
    onRefresh();
  };
  if (present) {
    return (
      <SettingsRow label={uiText("audio.cable")} detail={uiText("audio.cable.detail.linux")}>
        <Badge variant="success" data-vmic-installed="">
          {uiText("audio.cable.installed")}
        </Badge>
      </SettingsRow>
    );
  }
  return (
    <SettingsRow
      label={uiText("audio.cable")}
      detail={
        <span data-vmic-detail="" className="text-warning-ink">
          {installing ? uiText("audio.cable.installing") : failure || uiText("audio.cable.missing.detail")}
        </span>
      }
    >
      <Button
        size={size}
        variant="primary"
        data-vmic-install=""
        title={uiText("audio.cable.install.hint.linux")}
        disabled={installing}
        onClick={() => void install()}
      >
        {uiText(installing ? "audio.cable.installing" : "audio.cable.install")}
      </Button>
    </SettingsRow>
  );
}
