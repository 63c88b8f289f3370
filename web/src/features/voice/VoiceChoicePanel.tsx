// Choosing the translated voice: the user's own recorded voices or a
// ready-made voice of the catalogue, with samples to listen to.
import { useRef, useState } from "react";
import { Check, LoaderCircle, Pause, Play } from "lucide-react";
import { Badge, Button, SegmentedControl, TextInput } from "../../ui/kit";
import { mergeClasses } from "../../ui/kit/classes";
import { currentLocale, languageName, uiText } from "../../platform/i18n/locale";
import { FlagIcon } from "../../ui/flags";
import type { CatalogVoice, Voice, VoiceChoice } from "../../platform/backend/records";
import type { Account } from "../account";
import { ownVoice } from "../account";
import { catalogBase, catalogLang, genderLabel, openingTab, sampleCache, shortDate, useCatalog } from "./voice";
import { useSamplePlayer } from "./useSamplePlayer";
import { VoiceRecorder, type RecorderAccount } from "../recorder";

type CatalogSource = {
  voiceCatalog?: (webUrl: string, lang: string) => Promise<CatalogVoice[]>;
  voiceSample?: (webUrl: string, key: string, lang: string) => Promise<string | null>;
  voiceRecordingUrl?: (voiceId: string) => Promise<string | null>;
};

export type VoiceAccount = Pick<
  Account,
  | "voices"
  | "voiceChoice"
  | "setVoiceChoice"
  | "lastVoice"
  | "setActiveVoice"
  | "renameVoice"
  | "deleteVoice"
  | "user"
  | "backend"
  | "webUrl"
  | "mode"
> &
  RecorderAccount;

const source = (a: VoiceAccount) => a.backend as unknown as CatalogSource | null;

export function SampleButton({
  playing,
  loading,
  known,
  title,
  onClick,
  big,
}: {
  playing: boolean;
  loading: boolean;
  known: boolean;
  title: string;
  onClick: () => void;
  big?: boolean;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-sample-button=""
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className={mergeClasses(
        "flex shrink-0 cursor-default items-center justify-center rounded-full bg-surface-3 text-ink hover:bg-line [&_svg]:size-3.5",
        big ? "size-[30px]" : "size-6",
      )}
    >
      {loading ? (
        <LoaderCircle className="animate-spin" />
      ) : playing ? (
        <Pause fill="currentColor" />
      ) : (
        <Play fill={known ? "currentColor" : "none"} />
      )}
    </button>
  );
}

export function bankSampleAddress(account: VoiceAccount, v: CatalogVoice, lang: string): () => Promise<string | null> {
  return async () => {
    if (v.sampleUrl) return v.sampleUrl;
    const cacheKey = `${v.key}|${catalogLang(lang)}`;
    const cached = sampleCache.get(cacheKey);
    if (cached) return cached;
    const fn = source(account)?.voiceSample;
    if (!fn) return null;
    const url = await fn(catalogBase(account), v.key, catalogLang(lang));
    if (url) sampleCache.set(cacheKey, url);
    return url;
  };
}

export function ownSampleAddress(account: VoiceAccount, v: Voice): () => Promise<string | null> {
  return async () => (await source(account)?.voiceRecordingUrl?.(v.id)) ?? null;
}

function OwnRow({
  account,
  voice,
  selected,
  player,
}: {
  account: VoiceAccount;
  voice: Voice;
  selected: boolean;
  player: ReturnType<typeof useSamplePlayer>;
}) {
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(voice.name);
  const [confirming, setConfirming] = useState(false);
  const saved = useRef(false);
  const key = `own:${voice.id}`;
  const save = () => {
    if (saved.current) return;
    saved.current = true;
    const t = name.trim();
    setRenaming(false);
    if (t && t !== voice.name) account.renameVoice(voice.id, t).catch(() => {});
  };
  const pick = () => {
    if (!voice.isActive) account.setActiveVoice(voice.id).catch(() => {});
    account.setVoiceChoice("own");
  };
  const playing = player.playing === key;
  return (
    <div
      role="option"
      aria-selected={selected}
      data-voice-row={voice.id}
      onClick={renaming ? undefined : pick}
      className="group flex items-center gap-2 rounded-sm px-2.5 py-2 hover:bg-surface-2"
    >
      <span className="flex size-4 shrink-0 text-accent [&_svg]:size-4">{selected && <Check />}</span>
      <span className="flex min-w-0 flex-1 flex-col">
        {renaming ? (
          <TextInput
            size="sm"
            autoFocus
            maxLength={60}
            value={name}
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => setName(e.currentTarget.value)}
            onBlur={save}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
              if (e.key === "Escape") {
                e.preventDefault();
                saved.current = true;
                setName(voice.name);
                setRenaming(false);
              }
            }}
          />
        ) : (
          <span className="truncate text-body text-ink">{voice.name}</span>
        )}
        <span className="text-caption text-muted">
          {uiText("voice.own.detail", { date: shortDate(voice.createdAt, currentLocale()) })}
        </span>
      </span>
      {account.lastVoice === "own" && voice.isActive && <Badge variant="muted">{uiText("voice.bank.last")}</Badge>}
      <span
        className="hidden items-center gap-1 group-focus-within:flex group-hover:flex"
        onMouseLeave={() => setConfirming(false)}
      >
        <Button
          size="sm"
          variant="ghost"
          onClick={(e) => {
            e.stopPropagation();
            saved.current = false;
            setName(voice.name);
            setRenaming(true);
          }}
        >
          {uiText("voices.rename")}
        </Button>
        <Button
          size="sm"
          variant={confirming ? "danger" : "ghost"}
          data-voice-delete={confirming ? "confirm" : ""}
          onClick={(e) => {
            e.stopPropagation();
            if (!confirming) setConfirming(true);
            else account.deleteVoice(voice.id).catch(() => {});
          }}
        >
          {uiText(confirming ? "voices.delete.btn" : "voices.delete")}
        </Button>
      </span>
      <SampleButton
        playing={playing}
        loading={player.loading === key}
        known
        title={
          player.missing.has(key)
            ? uiText("voice.sample.none")
            : playing
              ? uiText("voice.bank.stop")
              : uiText("voice.bank.play", { name: voice.name })
        }
        onClick={() => player.toggle(key, ownSampleAddress(account, voice))}
      />
    </div>
  );
}

function BankRow({
  account,
  voice,
  lang,
  selected,
  player,
}: {
  account: VoiceAccount;
  voice: CatalogVoice;
  lang: string;
  selected: boolean;
  player: ReturnType<typeof useSamplePlayer>;
}) {
  const key = `bank:${voice.key}|${catalogLang(lang)}`;
  const value = `bank:${voice.key}` as VoiceChoice;
  const gender = genderLabel(voice.gender) || uiText("voice.choice");
  const detail = voice.region
    ? [genderLabel(voice.gender), voice.region].filter(Boolean).join(" · ")
    : uiText("voice.bank.detail", { gender });
  const known = !!voice.sampleUrl || sampleCache.has(`${voice.key}|${catalogLang(lang)}`);
  const playing = player.playing === key;
  const title = playing
    ? uiText("voice.bank.stop")
    : player.loading === key
      ? uiText("voice.sample.loading")
      : known
        ? uiText("voice.bank.play", { name: voice.name })
        : player.missing.has(key)
          ? uiText("voice.sample.soon")
          : uiText("voice.sample.generating");
  return (
    <div
      role="option"
      aria-selected={selected}
      data-bank-row={voice.key}
      onClick={() => account.setVoiceChoice(value)}
      className="flex items-center gap-2 rounded-sm px-2.5 py-2 hover:bg-surface-2"
    >
      <span className="flex size-4 shrink-0 text-accent [&_svg]:size-4">{selected && <Check />}</span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-body text-ink">{voice.name}</span>
        <span className="flex items-center gap-1 text-caption text-muted">
          {voice.country && <FlagIcon country={voice.country} size={12} />}
          {detail}
        </span>
      </span>
      {account.lastVoice === value && <Badge variant="muted">{uiText("voice.bank.last")}</Badge>}
      <SampleButton
        playing={playing}
        loading={player.loading === key}
        known={known}
        title={title}
        onClick={() => player.toggle(key, bankSampleAddress(account, voice, lang))}
      />
    </div>
  );
}

export function VoiceChoicePanel({
  account,
  lang,
  target,
  onRecord,
}: {
  account: VoiceAccount;
  lang: string;
  target: string;
  onRecord?: () => void;
}) {
  const [tab, setTab] = useState<"own" | "bank">(() => openingTab(account.voiceChoice, account.voices));
  const [recording, setRecording] = useState(false);
  const { bank, loading } = useCatalog(account, lang);
  const player = useSamplePlayer();
  const own = account.voices.filter((v) => v.kind === "cloned");
  const active = ownVoice(account.voices);
  if (recording) {
    return (
      <VoiceRecorder
        compact
        account={account}
        lang={lang}
        onCancel={() => setRecording(false)}
        onDone={() => setRecording(false)}
        onSaved={(v) => {
          if (!v.isActive) account.setActiveVoice(v.id).catch(() => {});
          account.setVoiceChoice("own");
          setTab("own");
          setRecording(false);
        }}
      />
    );
  }
  const record = () => {
    player.stop();
    if (onRecord) onRecord();
    else setRecording(true);
  };
  return (
    <div data-voice-choice="" className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <span className="text-body font-semibold text-ink">{uiText("voice.choice")}</span>
        <SegmentedControl
          size="sm"
          value={tab}
          label={uiText("voice.choice")}
          options={[
            { value: "own", label: uiText("voice.source.own") },
            { value: "bank", label: uiText("voice.source.bank") },
          ]}
          onChange={(v) => setTab(v)}
        />
      </div>
      <div role="listbox" className="max-h-[290px] overflow-y-auto">
        {tab === "own" ? (
          <>
            {own.map((v) => (
              <OwnRow
                key={v.id}
                account={account}
                voice={v}
                selected={account.voiceChoice === "own" && active?.id === v.id}
                player={player}
              />
            ))}
            <button
              type="button"
              data-record-new=""
              onClick={record}
              className="flex w-full cursor-default flex-col rounded-sm px-2.5 py-2 text-start hover:bg-surface-2"
            >
              <span className="text-body text-accent-ink">{uiText("rec.new")}</span>
              <span className="text-caption text-muted">{uiText("rec.new.detail")}</span>
            </button>
          </>
        ) : loading && bank.length === 0 ? (
          <p className="px-2.5 py-2 text-caption text-muted">…</p>
        ) : bank.length === 0 ? (
          <p className="px-2.5 py-2 text-caption text-muted">{uiText("voice.bank.empty")}</p>
        ) : (
          bank.map((v) => (
            <BankRow
              key={v.key}
              account={account}
              voice={v}
              lang={lang}
              selected={account.voiceChoice === `bank:${v.key}`}
              player={player}
            />
          ))
        )}
      </div>
      <p className="text-caption text-muted">
        {tab === "own"
          ? uiText("voice.own.hint")
          : uiText("voice.bank.hint", {
              lang: languageName(catalogLang(lang)),
              target: languageName(catalogLang(target)),
            })}
      </p>
    </div>
  );
}

/** The sample of the voice in use: the active own voice, or the chosen catalogue voice. */
export function CurrentVoiceSample({ account, lang }: { account: VoiceAccount; lang: string }) {
  const player = useSamplePlayer();
  const { bank } = useCatalog(account, lang);
  const choice = account.voiceChoice;
  if (choice === "own") {
    const v = ownVoice(account.voices);
    if (!v) return null;
    const key = `own:${v.id}`;
    return (
      <SampleButton
        playing={player.playing === key}
        loading={player.loading === key}
        known
        title={player.missing.has(key) ? uiText("voice.sample.none") : uiText("voice.bank.play", { name: v.name })}
        onClick={() => player.toggle(key, ownSampleAddress(account, v))}
      />
    );
  }
  if (choice.startsWith("bank:")) {
    const v = bank.find((x) => `bank:${x.key}` === choice);
    if (!v) return null;
    const key = `bank:${v.key}|${catalogLang(lang)}`;
    return (
      <SampleButton
        playing={player.playing === key}
        loading={player.loading === key}
        known={!!v.sampleUrl}
        title={uiText("voice.bank.play", { name: v.name })}
        onClick={() => player.toggle(key, bankSampleAddress(account, v, lang))}
      />
    );
  }
  return null;
}
