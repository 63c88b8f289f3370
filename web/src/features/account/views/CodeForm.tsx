// A one-time code field: digits only, submits by itself when complete (or when
// a paste brings a shorter code of at least 6 digits), never twice in a row on its own.
import { useEffect, useRef, useState, type ClipboardEvent } from "react";
import { Btn, Spinner } from "./ui";

export function CodeForm(props: {
  length: number;
  label: string;
  hint?: string;
  submitText: string;
  busyText: string;
  onSubmit: (code: string) => Promise<string | null>;
  testId?: string;
  autoFocus?: boolean;
}) {
  const { length } = props;
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lastAuto = useRef<string | null>(null);
  const minimum = Math.min(6, length);

  const submit = async (value: string) => {
    if (busy) return;
    lastAuto.current = value;
    setBusy(true);
    setError(null);
    try {
      setError(await props.onSubmit(value));
    } finally {
      setBusy(false);
    }
  };

  const auto = (value: string) => {
    if (value === lastAuto.current) return;
    void submit(value);
  };

  /** `pastedDigits`: how many digits a paste brought in (0 when typed). */
  const change = (raw: string, pastedDigits: number) => {
    const value = raw.replace(/\D/g, "").slice(0, length);
    if (value !== code) lastAuto.current = null;
    setCode(value);
    // A whole code submits; so does a pasted code of its own (6 digits or
    // more), but never digits typed before a paste counted with it.
    if (value.length === length || (pastedDigits >= minimum && value.length >= minimum)) auto(value);
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    const input = e.currentTarget;
    const pasted = e.clipboardData.getData("text");
    const start = input.selectionStart ?? code.length;
    const end = input.selectionEnd ?? code.length;
    change(code.slice(0, start) + pasted + code.slice(end), pasted.replace(/\D/g, "").length);
  };

  const inputRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLFormElement>(null);
  // A form that appears with the focus is brought whole into view, its button included.
  useEffect(() => {
    if (props.autoFocus) formRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [props.autoFocus]);
  const alertRef = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (busy || !error) return;
    inputRef.current?.focus();
    // In a short window the text may sit below the fold: bring it into view.
    alertRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [busy, error]);

  return (
    <form
      ref={formRef}
      className="flex flex-col gap-2"
      data-code-form={props.testId}
      onSubmit={(e) => {
        e.preventDefault();
        if (code.length >= minimum) void submit(code);
      }}
    >
      <label className="flex flex-col gap-1.5">
        <span className="text-caption text-ink-2">{props.label}</span>
        <input
          ref={inputRef}
          autoFocus={props.autoFocus}
          value={code}
          disabled={busy}
          onChange={(e) => change(e.target.value, 0)}
          onPaste={onPaste}
          inputMode="numeric"
          autoComplete="one-time-code"
          // The e-mail's code may be shorter than the field takes (six of eight digits): the
          // placeholder shows the shortest, so a six-digit code never looks two digits short.
          placeholder={"0".repeat(minimum)}
          maxLength={length}
          className="h-11 rounded-md border border-line bg-surface-2 px-3 text-center font-mono text-h2 tracking-[0.3em] text-ink placeholder:text-subtle focus:border-accent disabled:opacity-45"
        />
      </label>
      {props.hint && <span className="text-micro text-muted">{props.hint}</span>}
      {error && (
        <p ref={alertRef} role="alert" className="rounded-sm bg-danger-soft px-3 py-2 text-caption text-danger">
          {error}
        </p>
      )}
      <Btn type="submit" variant="secondary" full disabled={busy || code.length < minimum}>
        {busy && <Spinner />}
        {busy ? props.busyText : props.submitText}
      </Btn>
    </form>
  );
}
