// The card after a call: who it was, how long it lasted, and saving an
// unknown number as a contact. It closes by itself after 30 s unless the user
// is typing a name or picking a language.
import { useEffect, useState } from "react";
import { Phone as PhoneIcon } from "lucide-react";
import { uiText } from "../../../platform/i18n/locale";
import { Button, TextInput } from "../../../ui/kit";
import { stopBarPointer } from "../../../ui/bar/pointer";
import { LanguageField, LanguageSheet } from "../../language";
import { CardHeader } from "../../meetings";
import type { Phone } from "../usePhone";
import { CONTACT_LANGUAGES, displayNumber, endSummary, minSec, prefixInfo } from "../rules";
import { hourMinute, InitialsCircle } from "./parts";

export const END_CLOSE_MS = 30_000;

function badge(code: string | null | undefined, fallback: string): string {
  const c = code || fallback;
  return c === "auto" ? "Auto" : (c.split("-")[0] ?? c).toUpperCase();
}

export function EndSummary({ phone: p, onClose, onSaved }: { phone: Phone; onClose: () => void; onSaved: () => void }) {
  const call = p.call!;
  const contact = p.callContact;
  const [name, setName] = useState("");
  const [company, setCompany] = useState("");
  const [lang, setLang] = useState(
    () =>
      (call.remote_lang && call.remote_lang !== "auto" ? call.remote_lang : null) ??
      prefixInfo(call.remote_e164)?.lang ??
      "en",
  );
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const [langPage, setLangPage] = useState(false);

  const held = name.trim() !== "" || langPage;
  useEffect(() => {
    if (held) return;
    const t = setTimeout(onClose, END_CLOSE_MS);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the wait restarts when the hold changes, not on every render
  }, [held]);

  if (langPage)
    return (
      <LanguageSheet
        backLabel={uiText("phone.end.title")}
        onBack={() => setLangPage(false)}
        title={uiText("phone.end.save.lang")}
        onClose={onClose}
        value={lang}
        langs={CONTACT_LANGUAGES}
        onPick={(code) => {
          setLang(code);
          setLangPage(false);
        }}
      />
    );

  const { m, s } = minSec(endSummary(call).talkS);
  const duration =
    m > 0
      ? uiText("phone.end.duration", { m, s: String(s).padStart(2, "0") })
      : uiText("phone.end.durationShort", { s });
  const times = [hourMinute(call.answered_at), hourMinute(call.ended_at)].filter(Boolean).join(" – ");
  const save = async () => {
    setFailed(false);
    setSaving(true);
    const ok = await p.saveContact({ name, company, lang });
    setSaving(false);
    if (ok) onSaved();
    else setFailed(true);
  };
  return (
    <div data-phone-end="" className="flex flex-col gap-3">
      <CardHeader
        icon={<PhoneIcon size={14} />}
        title={uiText("phone.end.title")}
        onClose={onClose}
        closeLabel={uiText("phone.close")}
      />
      <div className="flex flex-col items-center gap-1 text-center">
        <InitialsCircle name={contact?.name} size={52} />
        <p className="text-body font-semibold" dir={contact ? undefined : "ltr"}>
          {contact ? [contact.name, contact.company].filter(Boolean).join(" · ") : displayNumber(call.remote_e164)}
        </p>
        <p data-phone-duration="" className="font-heading text-[28px] font-semibold tabular-nums">
          {duration}
        </p>
        <p className="text-caption text-white/60">
          {times ? `${times} · ` : ""}
          <span dir="ltr">
            {badge(call.seller_lang, "pt")} ⇄ {badge(call.remote_lang, "auto")}
          </span>
        </p>
      </div>
      {contact ? null : (
        <section className="flex flex-col gap-2">
          <h3 className="text-caption font-semibold text-white/80">{uiText("phone.end.save.title")}</h3>
          <TextInput
            size="sm"
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder={uiText("phone.end.save.name")}
            aria-label={uiText("phone.end.save.name")}
            {...stopBarPointer}
          />
          <TextInput
            size="sm"
            value={company}
            onChange={(e) => setCompany(e.target.value)}
            placeholder={uiText("phone.end.save.company")}
            aria-label={uiText("phone.end.save.company")}
            {...stopBarPointer}
          />
          <div className="flex items-center justify-between gap-2 text-caption">
            <span>{uiText("phone.end.save.lang")}</span>
            <span className="w-[170px]">
              <LanguageField value={lang} label={uiText("phone.end.save.lang")} onOpen={() => setLangPage(true)} />
            </span>
          </div>
          {failed ? <p className="text-caption text-danger">{uiText("phone.end.save.failed")}</p> : null}
        </section>
      )}
      <div className="flex justify-end gap-2">
        <Button
          size="sm"
          variant="secondary"
          icon={<PhoneIcon size={13} />}
          disabled={p.dialing}
          onClick={() => void p.dial({ to: call.remote_e164, contact })}
          {...stopBarPointer}
        >
          {uiText("phone.recent.again")}
        </Button>
        {!contact && name.trim() ? (
          <Button size="sm" disabled={saving} onClick={() => void save()} {...stopBarPointer}>
            {uiText("phone.end.save.go")}
          </Button>
        ) : (
          <Button size="sm" onClick={onClose} {...stopBarPointer}>
            {uiText("phone.end.done")}
          </Button>
        )}
      </div>
    </div>
  );
}
