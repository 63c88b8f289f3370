// The voice step of the first-run setup: a few ready-made voices of the
// user's language, or the user's own recorded voice, with a way to record one.
import { useEffect, useState, type ReactNode } from "react";
import { Mic } from "lucide-react";
import { Button, Card, onRadioGroupKeyDown, radioTabStop, SegmentedControl } from "../../ui/kit";
import { mergeClasses } from "../../ui/kit/classes";
import { currentLocale, uiText } from "../../platform/i18n/locale";
import { FlagIcon } from "../../ui/flags";
import type { CatalogVoice, Voice } from "../../platform/backend/records";
import { ownVoice } from "../account";
import { catalogLang, genderLabel, shortDate, useCatalog } from "./voice";
import { useSamplePlayer } from "./useSamplePlayer";
import {
  bankSampleAddress,
  bankSampleKnown,
  bankSampleTitle,
  ownSampleAddress,
  ownSampleTitle,
  SampleButton,
  type VoiceAccount,
} from "./VoiceChoicePanel";

export type PreviewTab = "own" | "ownhas" | "bank";

/** The tab the step opens on. */
export function firstRunTab(p: {
  previewTab?: PreviewTab | null;
  justRecorded: boolean;
  hasCloned: boolean;
  choice: string;
}): "own" | "bank" {
  if (p.previewTab === "own" || p.previewTab === "ownhas" || p.justRecorded) return "own";
  if (p.hasCloned && p.previewTab !== "bank" && (p.choice === "own" || !p.choice.startsWith("bank:"))) return "own";
  return "bank";
}

function Row({
  selected,
  tabStop,
  name,
  detail,
  onPick,
  sample,
  id,
}: {
  selected: boolean;
  tabStop: boolean;
  name: string;
  detail: ReactNode;
  onPick: () => void;
  sample: ReactNode;
  id: string;
}) {
  return (
    <div className="flex h-[52px] items-center gap-2 px-3" data-onb-voice={id}>
      <button
        type="button"
        role="radio"
        aria-checked={selected}
        tabIndex={tabStop ? 0 : -1}
        onClick={onPick}
        className="flex min-w-0 flex-1 cursor-default items-center gap-3 text-start"
      >
        <span
          aria-hidden
          className={mergeClasses(
            "grid size-4 shrink-0 place-items-center rounded-full border-2",
            selected ? "border-accent" : "border-line-strong",
          )}
        >
          {selected && <span className="size-2 rounded-full bg-accent" />}
        </span>
        <span className="flex min-w-0 flex-col">
          <span className="truncate text-body text-ink">{name}</span>
          <span className="flex items-center gap-1 truncate text-caption text-muted">{detail}</span>
        </span>
      </button>
      {sample}
    </div>
  );
}

export function FirstRunVoiceStep({
  account,
  lang,
  onRecord,
  justRecorded,
  previewTab,
}: {
  account: VoiceAccount;
  lang: string;
  onRecord: () => void;
  justRecorded: boolean;
  previewTab?: PreviewTab | null;
}) {
  const cloned: Voice[] = previewTab === "own" ? [] : account.voices.filter((v) => v.kind === "cloned");
  const [tab, setTab] = useState<"own" | "bank">(() =>
    firstRunTab({ previewTab, justRecorded, hasCloned: cloned.length > 0, choice: account.voiceChoice }),
  );
  useEffect(() => {
    if (justRecorded) setTab("own");
  }, [justRecorded]);
  const { bank, loading } = useCatalog(account, lang);
  const offered: CatalogVoice[] = bank.slice(0, 4);
  const player = useSamplePlayer();
  const active = ownVoice(account.voices);

  // A first-time user starts with the first ready-made voice rather than none.
  const first = offered[0]?.key;
  useEffect(() => {
    if (first && account.voiceChoice === "auto" && cloned.length === 0) account.setVoiceChoice(`bank:${first}`);
  }, [first, account, cloned.length]);

  const bankChecked = offered.map((v) => account.voiceChoice === `bank:${v.key}`);
  const ownChecked = cloned.map((v) => account.voiceChoice === "own" && active?.id === v.id);
  const bankRows = offered.map((v, i) => {
    const key = `bank:${v.key}|${catalogLang(lang)}`;
    const detail = [genderLabel(v.gender), v.region].filter(Boolean).join(" · ");
    return (
      <Row
        key={v.key}
        id={v.key}
        selected={bankChecked[i]!}
        tabStop={radioTabStop(bankChecked, i)}
        name={v.name}
        detail={
          <>
            {v.country && <FlagIcon country={v.country} size={12} />}
            {detail}
          </>
        }
        onPick={() => account.setVoiceChoice(`bank:${v.key}`)}
        sample={
          <SampleButton
            big
            playing={player.playing === key}
            loading={player.loading === key}
            known={bankSampleKnown(v, lang)}
            title={bankSampleTitle(player, key, v, lang)}
            onClick={() => player.toggle(key, bankSampleAddress(account, v, lang))}
          />
        }
      />
    );
  });

  return (
    <div data-onb-voice-step={tab} className="flex flex-col gap-3">
      <SegmentedControl
        grow
        value={tab}
        label={uiText("onb.voice.title")}
        options={[
          { value: "bank", label: uiText("onb.voice.bank") },
          { value: "own", label: uiText("onb.voice.own") },
        ]}
        onChange={(v) => setTab(v)}
      />
      {tab === "bank" ? (
        <>
          <Card
            level={2}
            className="divide-y divide-line overflow-hidden"
            role="radiogroup"
            aria-label={uiText("onb.voice.bank")}
            onKeyDown={onRadioGroupKeyDown}
          >
            {offered.length > 0 ? (
              bankRows
            ) : (
              <p className="px-3 py-3 text-caption text-muted">{loading ? "…" : uiText("voice.bank.empty")}</p>
            )}
          </Card>
          <p className="text-caption text-muted">{uiText("onb.voice.more")}</p>
        </>
      ) : cloned.length === 0 ? (
        <>
          <Card level={2} className="flex flex-col items-center gap-3 px-5 py-5 text-center">
            <span className="grid size-10 place-items-center rounded-full bg-accent-soft text-accent-ink">
              <Mic aria-hidden className="size-5" />
            </span>
            <p className="text-body font-semibold text-ink">{uiText("onb.voice.own.title")}</p>
            <p className="text-caption text-muted">{uiText("onb.voice.own.detail")}</p>
            <Button size="lg" data-onb-record="" onClick={onRecord}>
              {uiText("onb.voice.own.record")}
            </Button>
          </Card>
          <p className="text-caption text-muted">{uiText("onb.voice.later")}</p>
        </>
      ) : (
        <>
          <Card
            level={2}
            className="divide-y divide-line overflow-hidden"
            role="radiogroup"
            aria-label={uiText("onb.voice.own")}
            onKeyDown={onRadioGroupKeyDown}
          >
            {cloned.map((v, i) => {
              const key = `own:${v.id}`;
              return (
                <Row
                  key={v.id}
                  id={v.id}
                  selected={ownChecked[i]!}
                  tabStop={radioTabStop(ownChecked, i)}
                  name={v.name}
                  detail={uiText("voice.own.detail", { date: shortDate(v.createdAt, currentLocale()) })}
                  onPick={() => {
                    if (!v.isActive) account.setActiveVoice(v.id).catch(() => {});
                    account.setVoiceChoice("own");
                  }}
                  sample={
                    <SampleButton
                      big
                      playing={player.playing === key}
                      loading={player.loading === key}
                      known
                      title={ownSampleTitle(player, key, v.name)}
                      onClick={() => player.toggle(key, ownSampleAddress(account, v))}
                    />
                  }
                />
              );
            })}
          </Card>
          <Button variant="secondary" block data-onb-record="" onClick={onRecord}>
            {uiText("onb.3.recordAgain")}
          </Button>
          {justRecorded && <p className="text-caption text-accent-ink">{uiText("onb.voice.back")}</p>}
        </>
      )}
    </div>
  );
}
