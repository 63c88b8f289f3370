// The engine's language table as the views know it: the codes the translation
// server accepts, their measured quality and the small label helpers built on it.

/** The engine's codes, in the order every picker lists them before sorting. */
export const ENGINE_LANGUAGES = [
  "pt",
  "pt-PT",
  "en",
  "es",
  "it",
  "fr",
  "de",
  "nl",
  "tr",
  "zh",
  "ja",
  "ko",
  "ru",
  "pl",
  "uk",
  "sv",
  "vi",
  "da",
  "nb",
  "hi",
  "ar",
  "el",
  "id",
  "cs",
  "fi",
  "ro",
  "hu",
] as const;

/** Codes the engine accepts beyond the main table; none today. */
export const EXTRA_LANGUAGES: readonly string[] = [];

const KNOWN = new Set<string>([...ENGINE_LANGUAGES, ...EXTRA_LANGUAGES]);

export function isListedLanguage(code: unknown): code is string {
  return typeof code === "string" && KNOWN.has(code);
}

export interface LanguageQualityRow {
  sttErr: number;
  comet: number;
  voiceCer: number;
  inheritedFrom?: string;
}

export const QUALITY_HIGH = 90;
export const QUALITY_MID = 82;

export const LANGUAGE_QUALITY: Readonly<Record<string, LanguageQualityRow>> = {
  pt: { sttErr: 3.1, comet: 0.8542, voiceCer: 0 },
  "pt-PT": { sttErr: 3.1, comet: 0.8497, voiceCer: 0, inheritedFrom: "pt" },
  en: { sttErr: 4, comet: 0.8763, voiceCer: 0.6 },
  es: { sttErr: 2.9, comet: 0.8557, voiceCer: 0 },
  it: { sttErr: 1.9, comet: 0.8733, voiceCer: 0.8 },
  fr: { sttErr: 5.2, comet: 0.8688, voiceCer: 1.6 },
  de: { sttErr: 3.6, comet: 0.8571, voiceCer: 0.7 },
  nl: { sttErr: 7.5, comet: 0.8509, voiceCer: 1 },
  tr: { sttErr: 4.5, comet: 0.8633, voiceCer: 0 },
  zh: { sttErr: 8.2, comet: 0.8547, voiceCer: 7.7 },
  ja: { sttErr: 3.3, comet: 0.8746, voiceCer: 8.1 },
  ko: { sttErr: 3.7, comet: 0.8696, voiceCer: 1.2 },
  ru: { sttErr: 3.3, comet: 0.8652, voiceCer: 1.4 },
  pl: { sttErr: 6.1, comet: 0.8601, voiceCer: 0.2 },
  uk: { sttErr: 6.5, comet: 0.8645, voiceCer: 2.1 },
  sv: { sttErr: 8.4, comet: 0.8782, voiceCer: 1.3 },
  vi: { sttErr: 7.7, comet: 0.8573, voiceCer: 0.9 },
  da: { sttErr: 9.1, comet: 0.8832, voiceCer: 4.1 },
  nb: { sttErr: 8.2, comet: 0.8783, voiceCer: 1.4 },
  hi: { sttErr: 13.8, comet: 0.8212, voiceCer: 5 },
  ar: { sttErr: 12.6, comet: 0.843, voiceCer: 1.1 },
  el: { sttErr: 20.5, comet: 0.8651, voiceCer: 3.8 },
  id: { sttErr: 5.3, comet: 0.8793, voiceCer: 1.5 },
  cs: { sttErr: 9.8, comet: 0.8765, voiceCer: 0.2 },
  fi: { sttErr: 7.6, comet: 0.8803, voiceCer: 2.2 },
  ro: { sttErr: 6, comet: 0.8748, voiceCer: 0 },
  hu: { sttErr: 10.3, comet: 0.8596, voiceCer: 0 },
};

export type QualityTone = "high" | "mid" | "low";

export interface LanguageQuality {
  code: string;
  score: number;
  tone: QualityTone;
  stt: number;
  mt: number;
  voice: number;
  inheritedFrom?: string;
}

const clamp100 = (v: number) => Math.min(100, Math.max(0, v));

export function qualityTone(score: number): QualityTone {
  if (score >= QUALITY_HIGH) return "high";
  if (score >= QUALITY_MID) return "mid";
  return "low";
}

/** Language tag to the engine's code: "pt_PT" → "pt-PT", "no" → "nb"; null when unlisted. */
export function normalizeLanguage(tag: unknown): string | null {
  if (typeof tag !== "string") return null;
  const parts = tag.trim().toLowerCase().split(/[-_]/);
  let code = parts[0] ?? "";
  if (code === "pt" && parts[1] === "pt") code = "pt-PT";
  else if (code === "no" || code === "nn") code = "nb";
  else if (code === "in") code = "id";
  return isListedLanguage(code) ? code : null;
}

export function languageQuality(tag: unknown): LanguageQuality | null {
  const code = normalizeLanguage(tag);
  const row = code ? LANGUAGE_QUALITY[code] : undefined;
  if (!code || !row) return null;
  const stt = clamp100(100 - row.sttErr);
  const mt = clamp100(row.comet * 100);
  const voice = clamp100(100 - row.voiceCer);
  const score = Math.round(Math.cbrt(stt * mt * voice));
  const q: LanguageQuality = { code, score, tone: qualityTone(score), stt, mt, voice };
  if (row.inheritedFrom) q.inheritedFrom = row.inheritedFrom;
  return q;
}

// One sentence per language, in that language, explaining the badge's figure.
const QUALITY_NOTES: Readonly<Record<string, string>> = {
  en: "Score measured in tests in this language: {n}%",
  pt: "Pontuação medida em testes neste idioma: {n}%",
  es: "Puntuación medida en pruebas en este idioma: {n}%",
  fr: "Score mesuré lors de tests dans cette langue : {n} %",
  de: "In Tests in dieser Sprache gemessene Bewertung: {n} %",
  it: "Punteggio misurato nei test in questa lingua: {n}%",
  nl: "Score gemeten in tests in deze taal: {n}%",
  pl: "Wynik zmierzony w testach w tym języku: {n}%",
  tr: "Bu dildeki testlerde ölçülen puan: %{n}",
  ru: "Оценка, измеренная в тестах на этом языке: {n}%",
  uk: "Оцінка, виміряна в тестах цією мовою: {n}%",
  ja: "この言語でのテストで測定したスコア：{n}%",
  zh: "在该语言测试中测得的得分：{n}%",
  ko: "이 언어로 진행한 테스트에서 측정한 점수: {n}%",
  hi: "इस भाषा में परीक्षणों में मापा गया स्कोर: {n}%",
  id: "Skor yang diukur dalam pengujian bahasa ini: {n}%",
  ar: "النتيجة المقيسة في اختبارات بهذه اللغة: {n}%",
  cs: "Skóre naměřené v testech v tomto jazyce: {n} %",
  da: "Score målt i test på dette sprog: {n} %",
  nb: "Poengsum målt i tester på dette språket: {n} %",
  sv: "Poäng uppmätt i tester på det här språket: {n} %",
  fi: "Tällä kielellä testeissä mitattu pistemäärä: {n} %",
  el: "Βαθμολογία που μετρήθηκε σε δοκιμές σε αυτή τη γλώσσα: {n}%",
  hu: "Ezen a nyelven végzett teszteken mért pontszám: {n}%",
  ro: "Scor măsurat în teste în această limbă: {n}%",
  vi: "Điểm đo được trong các bài kiểm tra bằng ngôn ngữ này: {n}%",
};

const BETA_WORDS: Readonly<Record<string, string>> = {
  en: "beta",
  pt: "beta",
  es: "beta",
  fr: "bêta",
  de: "Beta",
  it: "beta",
  nl: "bèta",
  pl: "beta",
  tr: "beta",
  ru: "бета",
  uk: "бета",
  ja: "ベータ",
  zh: "测试版",
  ko: "베타",
  hi: "बीटा",
  id: "beta",
  ar: "تجريبي",
  cs: "beta",
  da: "beta",
  nb: "beta",
  sv: "beta",
  fi: "beta",
  el: "beta",
  hu: "béta",
  ro: "beta",
  vi: "beta",
};

/** Words a search may match besides the shown name and the code. */
export const LANGUAGE_SEARCH_WORDS: Readonly<Record<string, string>> = {
  pt: "português portugues brasil brazil brasileiro portuguese",
  "pt-PT": "português portugues portugal europeu european portuguese",
  en: "english ingles inglês",
  es: "español espanol spanish castellano",
  it: "italiano italian",
  fr: "français francais french",
  de: "deutsch german alemao alemão",
  nl: "nederlands dutch holandes",
  tr: "türkçe turkce turkish",
  zh: "中文 chinese mandarin chines",
  ja: "日本語 japanese nihongo japones",
  ko: "한국어 korean coreano",
  ru: "русский russkiy russian russo",
  pl: "polski polish polones",
  uk: "українська ukrainian ucraniano",
  sv: "svenska swedish sueco",
  vi: "tiếng việt tieng viet vietnamese vietnamita",
  da: "dansk danish dinamarques",
  nb: "norsk bokmål bokmal norwegian norueguês noruegues",
  hi: "हिन्दी hindi",
  ar: "العربية arabic arabe árabe",
  el: "ελληνικά ellinika greek grego",
  id: "bahasa indonesia indonesian indonesio",
  cs: "čeština cestina czech tcheco",
  fi: "suomi finnish finlandes",
  ro: "română romana romanian romeno",
  hu: "magyar hungarian hungaro",
};

function noteLanguage(locale: string | undefined): string {
  const primary = (locale ?? "").split(/[-_]/)[0]?.toLowerCase() ?? "";
  const code = primary === "no" || primary === "nn" ? "nb" : primary;
  return QUALITY_NOTES[code] ? code : "en";
}

export function qualityNote(score: number, locale: string): string {
  const lang = noteLanguage(locale);
  const text = (QUALITY_NOTES[lang] ?? QUALITY_NOTES.en!).split("{n}").join(String(score));
  return score < QUALITY_MID ? `${text} · ${BETA_WORDS[lang] ?? "beta"}` : text;
}

/**
 * Short label of a code beside another one: only when both are variants of the
 * same language does the region show, and the Brazilian variant is named so.
 */
export function languageShortLabel(code: string, other?: string | null): string {
  const base = code.split("-")[0] ?? code;
  if (other && other !== code && (other.split("-")[0] ?? other) === base) {
    return code === "pt" ? "PT-BR" : code.toUpperCase();
  }
  return base.toUpperCase();
}

/** The language to translate into: the wanted one when usable, else a sensible opposite of the own one. */
export function chooseTargetLanguage(
  own: string,
  wanted: string | null | undefined,
  isKnown: (code: string) => boolean,
): string {
  let w = (wanted ?? "").trim().toLowerCase();
  if (w === "pt-pt") w = "pt-PT";
  if (w !== "" && w !== "auto" && w !== own && isKnown(w)) return w;
  return own === "en" ? "pt" : "en";
}

/**
 * The user's two languages: the own one (the stored one, else the system's
 * when the engine knows it, else Portuguese) and the other one.
 */
export function ownLanguages(
  myLang: string | null | undefined,
  targetLang: string | null | undefined,
  systemLang: string,
): { mine: string; target: string } {
  const mine = myLang || (isListedLanguage(systemLang) ? systemLang : "pt");
  return { mine, target: chooseTargetLanguage(mine, targetLang, isListedLanguage) };
}

export interface NamedMember {
  name: string;
  lang: string;
}

export function formatNameList(
  names: readonly NamedMember[],
  languageName: (code: string) => string,
  fallbackName: string,
  limit = 6,
): string {
  const shown = names.slice(0, limit).map((n) => {
    const who = n.name || fallbackName;
    return n.lang ? `${who} (${languageName(n.lang)})` : who;
  });
  if (names.length > limit) shown.push(`+${names.length - limit}`);
  return shown.join(", ");
}

export function formatLanguageList(codes: readonly string[], name: (code: string) => string, limit = 3): string {
  const distinct: string[] = [];
  for (const c of codes) {
    const code = typeof c === "string" ? c.trim().toLowerCase() : "";
    if (code && !distinct.includes(code)) distinct.push(code);
  }
  const shown = distinct.slice(0, limit).map(name);
  if (distinct.length > limit) shown.push(`+${distinct.length - limit}`);
  return shown.join(", ");
}
