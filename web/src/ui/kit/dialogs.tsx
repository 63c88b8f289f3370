// Dialogs on the page's native modal dialog element and the confirmation
// sheet (which the provider in ./confirm loads on demand).
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { X } from "lucide-react";
import { mergeClasses } from "./classes";
import { IconButton } from "./Button";
import { ConfirmButtons, type ConfirmTone } from "./ConfirmButtons";

export type DialogProps = {
  open: boolean;
  onClose?: () => void;
  title?: ReactNode;
  description?: ReactNode;
  footer?: ReactNode;
  variant?: "dialog" | "sheet";
  size?: "sm" | "md" | "lg";
  closeLabel?: string;
  /** "alertdialog" for a question the user must answer before going on. */
  role?: "dialog" | "alertdialog";
  /** The header's close button; a question whose own buttons close it goes without. */
  closeButton?: boolean;
  children?: ReactNode;
  className?: string;
};

const widths = { sm: "max-w-[360px]", md: "max-w-[440px]", lg: "max-w-[600px]" } as const;

let dialogIds = 0;

export function Dialog({
  open,
  onClose,
  title,
  description,
  footer,
  variant = "dialog",
  size = "md",
  closeLabel = "Fechar",
  role,
  closeButton = true,
  children,
  className,
}: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const [ids] = useState(() => ++dialogIds);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) {
      if (typeof d.showModal === "function") d.showModal();
      else d.setAttribute("open", "");
    } else if (!open && d.open) {
      if (typeof d.close === "function") d.close();
      else d.removeAttribute("open");
    }
  }, [open]);

  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    // Escape asks the owner; the dialog closes only when the owner says so.
    const onCancel = (e: Event) => {
      e.preventDefault();
      onCloseRef.current?.();
    };
    d.addEventListener("cancel", onCancel);
    return () => d.removeEventListener("cancel", onCancel);
  }, []);

  const onBackdrop = (e: MouseEvent<HTMLDialogElement>) => {
    if (e.target !== e.currentTarget) return;
    const r = e.currentTarget.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    if (!inside || r.width === 0) onCloseRef.current?.();
  };

  const sheet = variant === "sheet";
  const titleId = `vt-dialog-${ids}-title`;
  const descId = `vt-dialog-${ids}-desc`;
  return (
    <dialog
      ref={ref}
      role={role}
      onClick={onBackdrop}
      aria-labelledby={title != null ? titleId : undefined}
      aria-describedby={description != null ? descId : undefined}
      data-variant={variant}
      className={mergeClasses(
        "vt-dialog m-auto w-[calc(100%-32px)] border border-line bg-surface p-0 text-ink shadow-float backdrop:bg-scrim",
        "open:animate-[dialog-in_var(--dur-slow)_var(--ease)]",
        sheet
          ? "max-sm:mb-0 max-sm:max-h-[90vh] max-sm:w-full max-sm:max-w-none max-sm:rounded-t-sheet max-sm:rounded-b-none sm:max-w-[440px] sm:rounded-sheet"
          : mergeClasses("rounded-xl", widths[size]),
        className,
      )}
    >
      {sheet && <div aria-hidden="true" className="mx-auto mt-2 h-1 w-9 rounded-pill bg-control-off sm:hidden" />}
      {(title != null || description != null) && (
        <header className="flex items-start gap-3 px-5 pt-5 pb-2">
          <div className="min-w-0 flex-1">
            {title != null && (
              <h2 id={titleId} className="font-head text-h2 font-semibold">
                {title}
              </h2>
            )}
            {description != null && (
              <p id={descId} className="mt-1 text-body text-muted">
                {description}
              </p>
            )}
          </div>
          {closeButton && (
            <IconButton label={closeLabel} size="sm" onClick={() => onCloseRef.current?.()}>
              <X />
            </IconButton>
          )}
        </header>
      )}
      <div className="px-5 py-3 text-body">{children}</div>
      {footer != null && <footer className="flex justify-end gap-2 px-5 pt-2 pb-5">{footer}</footer>}
    </dialog>
  );
}

export type ConfirmSheetProps = {
  open: boolean;
  onCancel: () => void;
  onConfirm: () => unknown;
  title?: ReactNode;
  description?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: ConfirmTone;
  busy?: boolean;
  closeLabel?: string;
};

export function ConfirmSheet({
  open,
  onCancel,
  onConfirm,
  title,
  description,
  confirmLabel,
  cancelLabel = "Cancelar",
  tone = "danger",
  busy,
  closeLabel,
}: ConfirmSheetProps) {
  const [pending, setPending] = useState(false);
  const working = !!busy || pending;
  const close = () => {
    if (!working) onCancel();
  };
  const confirm = () => {
    const r = onConfirm();
    if (r && typeof (r as Promise<unknown>).then === "function") {
      setPending(true);
      (r as Promise<unknown>).then(
        () => setPending(false),
        () => setPending(false),
      );
    }
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      variant="sheet"
      size="sm"
      title={title}
      description={description}
      closeLabel={closeLabel}
      footer={
        <div className="flex w-full gap-2 max-sm:flex-col-reverse sm:justify-end">
          <ConfirmButtons
            cancelLabel={cancelLabel}
            confirmLabel={confirmLabel}
            onCancel={close}
            onConfirm={confirm}
            tone={tone}
            busy={working}
            buttonClassName="max-sm:h-11 sm:h-9"
          />
        </div>
      }
    />
  );
}
