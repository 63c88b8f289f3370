// Choosing the translated voice: the user's own recorded voices or a
// ready-made voice of the catalogue, with samples to listen to.
import { useEffect, useRef, useState } from "react";
import { Check, LoaderCircle, Pause, Play } from "lucide-react";
import { Badge, Button, onRadioGroupKeyDown, radioTabStop, SegmentedControl, TextInput } from "../../ui/kit";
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

type PlayerView = Pick<ReturnType<typeof useSamplePlayer>, "playing" | "loading" | "missing">;

/** The title of an own voice's sample button: missing, playing, else listen. */
export function ownSampleTitle(player: PlayerView, key: string, name: string): string {
  if (player.missing.has(key)) return uiText("voice.sample.none");
  if (player.playing === key) return uiText("voice.bank.stop");
  return uiText("voice.bank.play", { name });
}

/** Whether a catalogue voice's sample is known to exist: its own address, or one found before. */
export function bankSampleKnown(v: CatalogVoice, lang: string): boolean {
  return !!v.sampleUrl || sampleCache.has(`${v.key}|${catalogLang(lang)}`);
}

/** The title of a catalogue voice's sample button: playing, loading, known, missing, else made on the spot. */
export function bankSampleTitle(player: PlayerView, key: string, v: CatalogVoice, lang: string): string {
  if (player.playing === key) return uiText("voice.bank.stop");
  if (player.loading === key) return uiText("voice.sample.loading");
  if (bankSampleKnown(v, lang)) return uiText("voice.bank.play", { name: v.name });
  if (player.missing.has(key)) return uiText("voice.sample.soon");
  return uiText("voice.sample.generating");
}

const rowLook = "group flex items-center gap-2 rounded-sm px-2.5 py-2 hover:bg-surface-2 focus-within:bg-surface-2";
const radioLook = "flex min-w-0 flex-1 cursor-default items-center gap-2 rounded-xs text-start";

function OwnRow({
  account,
  voice,
  selected,
  tabStop,
  player,
}: {
  account: VoiceAccount;
  voice: Voice;
  selected: boolean;
  tabStop: boolean;
  player: ReturnType<typeof useSamplePlayer>;
}) {
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(voice.name);
  const [confirming, setConfirming] = useState(false);
  const saved = useRef(false);
  const radio = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    // Back from renaming by the keyboard: the row's radio has the focus again.
    if (!renaming && refocus.current) {
      refocus.current = false;
      radio.current?.focus();
    }
  }, [renaming]);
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
  const inner = (
    <>
      <span className="flex size-4 shrink-0 text-accent [&_svg]:size-4">{selected && <Check />}</span>
      <span className="flex min-w-0 flex-1 flex-col">
        {renaming ? (
          <TextInput
            size="sm"
            autoFocus
            maxLength={60}
            value={name}
            aria-label={uiText("voices.rename")}
            onClick={(e) => e.stopPropagation()}
            onChange={(e) => setName(e.currentTarget.value)}
            onBlur={save}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                refocus.current = true;
                save();
              }
              if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                saved.current = true;
                refocus.current = true;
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
    </>
  );
  return (
    // The whole row picks the voice (the radio's own click reaches it too); its actions keep their clicks.
    <div data-voice-row={voice.id} className={rowLook} onClick={renaming ? undefined : pick}>
      {renaming ? (
        <div className={radioLook}>{inner}</div>
      ) : (
        <button
          ref={radio}
          type="button"
          role="radio"
          aria-checked={selected}
          tabIndex={tabStop ? 0 : -1}
          className={radioLook}
        >
          {inner}
        </button>
      )}
      <span
        className="hidden items-center gap-1 group-focus-within:flex group-hover:flex"
        onMouseLeave={() => setConfirming(false)}
        onBlur={(e) => {
          // The keyboard's way of leaving the actions cancels a delete half done, as the pointer's does.
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setConfirming(false);
        }}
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
        title={ownSampleTitle(player, key, voice.name)}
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
  tabStop,
  player,
}: {
  account: VoiceAccount;
  voice: CatalogVoice;
  lang: string;
  selected: boolean;
  tabStop: boolean;
  player: ReturnType<typeof useSamplePlayer>;
}) {
  const key = `bank:${voice.key}|${catalogLang(lang)}`;
  const value = `bank:${voice.key}` as VoiceChoice;
  const gender = genderLabel(voice.gender) || uiText("voice.choice");
  const detail = voice.region
    ? [genderLabel(voice.gender), voice.region].filter(Boolean).join(" · ")
    : uiText("voice.bank.detail", { gender });
  return (
    <div data-bank-row={voice.key} className={rowLook} onClick={() => account.setVoiceChoice(value)}>
      <button type="button" role="radio" aria-checked={selected} tabIndex={tabStop ? 0 : -1} className={radioLook}>
        <span className="flex size-4 shrink-0 text-accent [&_svg]:size-4">{selected && <Check />}</span>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-body text-ink">{voice.name}</span>
          <span className="flex items-center gap-1 text-caption text-muted">
            {voice.country && <FlagIcon country={voice.country} size={12} />}
            {detail}
          </span>
        </span>
        {account.lastVoice === value && <Badge variant="muted">{uiText("voice.bank.last")}</Badge>}
      </button>
      <SampleButton
        playing={player.playing === key}
        loading={player.loading === key}
        known={bankSampleKnown(voice, lang)}
        title={bankSampleTitle(player, key, voice, lang)}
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
  const ownChecked = own.map((v) => account.voiceChoice === "own" && active?.id === v.id);
  const bankChecked = bank.map((v) => account.voiceChoice === `bank:${v.key}`);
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
      {/* The page's header above already reads "Translation voice": the choice of source
          stands alone here, named by that title for a screen reader. */}
      <div className="flex items-center gap-2">
        <SegmentedControl
          size="sm"
          grow
          value={tab}
          label={uiText("voice.choice")}
          options={[
            { value: "own", label: uiText("voice.source.own") },
            { value: "bank", label: uiText("voice.source.bank") },
          ]}
          onChange={(v) => setTab(v)}
        />
      </div>
      <div className="max-h-[290px] overflow-y-auto" data-voice-list="">
        {tab === "own" ? (
          <>
            {own.length > 0 && (
              <div role="radiogroup" aria-label={uiText("voice.source.own")} onKeyDown={onRadioGroupKeyDown}>
                {own.map((v, i) => (
                  <OwnRow
                    key={v.id}
                    account={account}
                    voice={v}
                    selected={ownChecked[i]!}
                    tabStop={radioTabStop(ownChecked, i)}
                    player={player}
                  />
                ))}
              </div>
            )}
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
          <div role="radiogroup" aria-label={uiText("voice.source.bank")} onKeyDown={onRadioGroupKeyDown}>
            {bank.map((v, i) => (
              <BankRow
                key={v.key}
                account={account}
                voice={v}
                lang={lang}
                selected={bankChecked[i]!}
                tabStop={radioTabStop(bankChecked, i)}
                player={player}
              />
            ))}
          </div>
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
        title={ownSampleTitle(player, key, v.name)}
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
        known={bankSampleKnown(v, lang)}
        title={bankSampleTitle(player, key, v, lang)}
        onClick={() => player.toggle(key, bankSampleAddress(account, v, lang))}
      />
    );
  }
  return null;
}
