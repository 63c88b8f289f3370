// The translation voice's rules and page-wide caches: catalogue and sample
// lookups, the preview hold shared by every sample player of the page, the
// short label of a choice and the tab a panel opens on.
import { useEffect, useState } from "react";
import { inShell, NativeBridge } from "../../platform/bridge";
import { uiText } from "../../platform/i18n/locale";
import type { CatalogVoice, Voice, VoiceChoice } from "../../platform/backend/records";
import { ownVoice, type Account } from "../account";

/** The catalogue's language: pt-PT keeps its region, every other language its base code. */
export function catalogLang(lang: string): string {
  const t = (lang ?? "").trim().replace("_", "-");
  if (t.toLowerCase() === "pt-pt") return "pt-PT";
  return t.split("-", 1)[0]!.toLowerCase();
}

export const catalogCache = new Map<string, CatalogVoice[]>();
export const sampleCache = new Map<string, string>();

export function catalogKey(userId: string, lang: string): string {
  return `${userId}|${catalogLang(lang)}`;
}

/** The name of a catalogue voice in any catalogue fetched on this page, or "". */
export function catalogName(key: string): string {
  for (const list of catalogCache.values()) {
    const v = list.find((x) => x.key === key);
    if (v) return v.name;
  }
  return "";
}

/** What the catalogue is read with: the account's user, back end and web address. */
export type CatalogAccount = Pick<Account, "user" | "backend" | "webUrl" | "mode">;

type CatalogSource = { voiceCatalog?: (webUrl: string, lang: string) => Promise<CatalogVoice[]> };

/** The web address the catalogue's calls take ("mock:" for the demo back end, which needs none). */
export const catalogBase = (a: CatalogAccount) => (a.mode === "mock" ? "mock:" : a.webUrl);

/**
 * The user's catalogue for `lang` ("" reads none), fetched once per page and
 * user; the view renders again when it comes.
 */
export function useCatalog(account: CatalogAccount, lang: string): { bank: CatalogVoice[]; loading: boolean } {
  const userId = account.user?.id ?? "";
  const base = catalogBase(account);
  const src = account.backend as unknown as CatalogSource | null;
  const key = userId && lang ? catalogKey(userId, lang) : "";
  const usable = !!key && !!base && !!src?.voiceCatalog;
  const [, bump] = useState(0);
  useEffect(() => {
    if (!usable || catalogCache.has(key)) return;
    let alive = true;
    src!.voiceCatalog!(base, catalogLang(lang))
      .then(
        (list) => catalogCache.set(key, Array.isArray(list) ? list : []),
        () => catalogCache.set(key, []),
      )
      .finally(() => {
        if (alive) bump((n) => n + 1);
      });
    return () => {
      alive = false;
    };
  }, [usable, key, base, src, lang]);
  // Loading is whether this key's list is still missing, so a list that came
  // (even an empty one, or one fetched for another view) never reads as loading.
  const cached = usable ? catalogCache.get(key) : undefined;
  return { bank: cached ?? [], loading: usable && cached === undefined };
}

/**
 * The label of the user's voice choice as the bar names it. A ready-made voice
 * is named by its catalogue, which a page has only once something read it: the
 * user's language's catalogue is read here when no catalogue of the page names
 * the chosen voice (after a restart, before the voice page was opened).
 */
export function useVoiceLabel(account: CatalogAccount & Pick<Account, "voiceChoice" | "voices">, lang: string): string {
  const choice = account.voiceChoice;
  const unnamed = choice.startsWith("bank:") && !catalogName(choice.slice(5));
  useCatalog(account, unnamed ? lang : "");
  return voiceLabel(choice, account.voices);
}

export function voiceLabel(choice: VoiceChoice, voices: readonly Voice[]): string {
  if (choice === "male") return uiText("voice.choice.short.male");
  if (choice === "female") return uiText("voice.choice.short.female");
  if (choice === "own") return ownVoice(voices)?.name ?? "";
  if (choice.startsWith("bank:")) return catalogName(choice.slice(5));
  return "";
}

export function openingTab(choice: VoiceChoice, voices: readonly Voice[]): "own" | "bank" {
  if (choice === "own") return "own";
  const cloned = voices.some((v) => v.kind === "cloned");
  return cloned && !choice.startsWith("bank:") ? "own" : "bank";
}

export function genderLabel(g: string | null | undefined): string {
  if (g === "male") return uiText("voice.choice.short.male");
  if (g === "female") return uiText("voice.choice.short.female");
  return "";
}

/** Two-digit day and month in the user's locale; "" for a date that cannot be read. */
export function shortDate(iso: string, locale?: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleDateString(locale, { day: "2-digit", month: "2-digit" });
}

// The native side holds the translation's voice while any sample of the page
// plays. Until the audio tests' command exists the call may fail; a failed hold
// changes nothing for the sample, which plays all the same.
let holds = 0;

export type HoldPort = (on: boolean) => Promise<unknown>;
let holdPort: HoldPort = (on) => (inShell ? NativeBridge.setPreviewHold(on) : Promise.resolve(null));

export function setHoldPort(p: HoldPort): void {
  holdPort = p;
}

export function takeHold(): void {
  holds += 1;
  holdPort(holds > 0).catch(() => {});
}

export function releaseHold(): void {
  holds = Math.max(0, holds - 1);
  holdPort(holds > 0).catch(() => {});
}

export function holdCount(): number {
  return holds;
}

/**
 * Keeps the voice choice suited to the current avatar's gender. No avatar is
 * ever current in this system (the avatar store offers none), so the choice is
 * left as it is.
 */
export function useVoiceConsistency(_account: unknown, _lang: string): void {}
