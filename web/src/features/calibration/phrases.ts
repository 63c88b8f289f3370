// The reading calibration's phrase table: six short sentences per language,
// each said once as a statement and once as a question in that language's own
// question form, so the recorded voice learns both melodies.

/** [statement, question] for pairs 0 to 5. */
export type PhrasePairs = readonly (readonly [string, string])[];

export const CALIB_PHRASES: Readonly<Record<string, PhrasePairs>> = {
  en: [
    ["You can hear me.", "You can hear me?"],
    ["We close on Friday.", "We close on Friday?"],
    ["It worked.", "It worked?"],
    ["It's working.", "It's working?"],
    ["You're done already.", "You're done already?"],
    ["It looks good.", "It looks good?"],
  ],
  pt: [
    ["Está me ouvindo.", "Está me ouvindo?"],
    ["A gente fecha na sexta.", "A gente fecha na sexta?"],
    ["Deu certo.", "Deu certo?"],
    ["Está funcionando.", "Está funcionando?"],
    ["Você já terminou.", "Você já terminou?"],
    ["Ficou bom.", "Ficou bom?"],
  ],
  es: [
    ["Me estás escuchando.", "¿Me estás escuchando?"],
    ["Cerramos el viernes.", "¿Cerramos el viernes?"],
    ["Funcionó.", "¿Funcionó?"],
    ["Está funcionando.", "¿Está funcionando?"],
    ["Ya terminaste.", "¿Ya terminaste?"],
    ["Quedó bien.", "¿Quedó bien?"],
  ],
  fr: [
    ["Tu m'entends.", "Tu m'entends\u00a0?"],
    ["On conclut vendredi.", "On conclut vendredi\u00a0?"],
    ["Ça a marché.", "Ça a marché\u00a0?"],
    ["Ça marche.", "Ça marche\u00a0?"],
    ["Tu as déjà fini.", "Tu as déjà fini\u00a0?"],
    ["C'est réussi.", "C'est réussi\u00a0?"],
  ],
  de: [
    ["Du hörst mich.", "Du hörst mich?"],
    ["Wir schließen am Freitag ab.", "Wir schließen am Freitag ab?"],
    ["Es hat geklappt.", "Es hat geklappt?"],
    ["Es funktioniert.", "Es funktioniert?"],
    ["Du bist schon fertig.", "Du bist schon fertig?"],
    ["Es sieht gut aus.", "Es sieht gut aus?"],
  ],
  it: [
    ["Mi senti.", "Mi senti?"],
    ["Chiudiamo venerdì.", "Chiudiamo venerdì?"],
    ["Ha funzionato.", "Ha funzionato?"],
    ["Sta funzionando.", "Sta funzionando?"],
    ["Hai già finito.", "Hai già finito?"],
    ["È venuto bene.", "È venuto bene?"],
  ],
  nl: [
    ["Je hoort me.", "Je hoort me?"],
    ["We sluiten vrijdag af.", "We sluiten vrijdag af?"],
    ["Het is gelukt.", "Het is gelukt?"],
    ["Het werkt.", "Het werkt?"],
    ["Je bent al klaar.", "Je bent al klaar?"],
    ["Het ziet er goed uit.", "Het ziet er goed uit?"],
  ],
  pl: [
    ["Słyszysz mnie.", "Słyszysz mnie?"],
    ["Zamykamy w piątek.", "Zamykamy w piątek?"],
    ["Udało się.", "Udało się?"],
    ["Działa.", "Działa?"],
    ["Już skończyłeś.", "Już skończyłeś?"],
    ["Wygląda dobrze.", "Wygląda dobrze?"],
  ],
  tr: [
    ["Beni duyuyorsun.", "Beni duyuyor musun?"],
    ["Cuma günü kapatıyoruz.", "Cuma günü kapatıyor muyuz?"],
    ["İşe yaradı.", "İşe yaradı mı?"],
    ["Çalışıyor.", "Çalışıyor mu?"],
    ["Çoktan bitirdin.", "Çoktan bitirdin mi?"],
    ["İyi görünüyor.", "İyi görünüyor mu?"],
  ],
  ru: [
    ["Ты меня слышишь.", "Ты меня слышишь?"],
    ["Мы закрываем в пятницу.", "Мы закрываем в пятницу?"],
    ["Получилось.", "Получилось?"],
    ["Работает.", "Работает?"],
    ["Ты уже закончил.", "Ты уже закончил?"],
    ["Выглядит хорошо.", "Выглядит хорошо?"],
  ],
  ja: [
    ["聞こえています。", "聞こえていますか？"],
    ["金曜日に締めます。", "金曜日に締めますか？"],
    ["うまくいきました。", "うまくいきましたか？"],
    ["動いています。", "動いていますか？"],
    ["もう終わりました。", "もう終わりましたか？"],
    ["よさそうです。", "よさそうですか？"],
  ],
  zh: [
    ["你能听到我。", "你能听到我吗？"],
    ["我们周五收尾。", "我们周五收尾吗？"],
    ["成功了。", "成功了吗？"],
    ["已经能用了。", "已经能用了吗？"],
    ["你已经做完了。", "你已经做完了吗？"],
    ["看起来不错。", "看起来不错吗？"],
  ],
  ko: [
    ["내 말 들려요.", "내 말 들려요?"],
    ["금요일에 마감해요.", "금요일에 마감해요?"],
    ["잘 됐어요.", "잘 됐어요?"],
    ["작동하고 있어요.", "작동하고 있어요?"],
    ["벌써 끝났어요.", "벌써 끝났어요?"],
    ["좋아 보여요.", "좋아 보여요?"],
  ],
  hi: [
    ["तुम मुझे सुन सकते हो।", "क्या तुम मुझे सुन सकते हो?"],
    ["हम शुक्रवार को काम पूरा करेंगे।", "क्या हम शुक्रवार को काम पूरा करेंगे?"],
    ["यह काम कर गया।", "क्या यह काम कर गया?"],
    ["यह चल रहा है।", "क्या यह चल रहा है?"],
    ["तुमने पहले ही खत्म कर लिया।", "क्या तुमने पहले ही खत्म कर लिया?"],
    ["यह अच्छा लग रहा है।", "क्या यह अच्छा लग रहा है?"],
  ],
  id: [
    ["Kamu bisa dengar aku.", "Kamu bisa dengar aku?"],
    ["Kita tutup hari Jumat.", "Kita tutup hari Jumat?"],
    ["Berhasil.", "Berhasil?"],
    ["Sudah jalan.", "Sudah jalan?"],
    ["Kamu sudah selesai.", "Kamu sudah selesai?"],
    ["Kelihatannya bagus.", "Kelihatannya bagus?"],
  ],
  ar: [
    ["أنت تسمعني.", "هل تسمعني؟"],
    ["سنغلق يوم الجمعة.", "هل سنغلق يوم الجمعة؟"],
    ["لقد نجح.", "هل نجح؟"],
    ["إنه يعمل.", "هل يعمل؟"],
    ["لقد انتهيت بالفعل.", "هل انتهيت بالفعل؟"],
    ["يبدو جيدًا.", "هل يبدو جيدًا؟"],
  ],
};

/** The order of the twelve prompts: pair number and form. */
export const PROMPT_ORDER: readonly (readonly [number, "statement" | "question"])[] = [
  [0, "statement"],
  [1, "statement"],
  [2, "question"],
  [3, "statement"],
  [1, "question"],
  [4, "question"],
  [2, "statement"],
  [5, "statement"],
  [3, "question"],
  [4, "statement"],
  [5, "question"],
  [0, "question"],
];

/** What a Portuguese speaker reads after the prompts. */
export const PT_READING_SENTENCES: readonly string[] = [
  "Bom dia, obrigado por aceitar a reunião.",
  "Hoje eu quero mostrar como a tradução em tempo real funciona.",
  "O cliente quer fechar o contrato de dois mil e quinhentos usuários.",
  "Se o fornecedor atrasar, a gente encontra outro caminho.",
  "Vamos combinar os próximos passos até sexta-feira.",
  "Qualquer dúvida, me chama no WhatsApp que eu respondo rapidinho.",
];
