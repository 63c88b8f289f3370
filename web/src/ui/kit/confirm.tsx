// The provider that offers a confirm() promise to its subtree, asking on the
// confirmation sheet of ./dialogs, whose code loads on demand.
import {
  createContext,
  lazy,
  Suspense,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
} from "react";
import type { ConfirmSheet as Sheet } from "./dialogs";
import type { ConfirmTone } from "./ConfirmButtons";

// The sheet's texts come from its caller, so its code loads without the
// locale's whole text table (unlike lazyView). Once loaded it renders at once.
let loaded: typeof Sheet | null = null;
const loadSheet = () => import("./dialogs").then((m) => (loaded = m.ConfirmSheet));
const LazySheet = lazy(() => loadSheet().then((c) => ({ default: c })));
function ConfirmSheet(props: ComponentProps<typeof Sheet>) {
  const [View] = useState(() => loaded ?? LazySheet);
  return <View {...props} />;
}

export type ConfirmOptions = {
  title?: ReactNode;
  description?: ReactNode;
  confirmLabel?: ReactNode;
  cancelLabel?: ReactNode;
  tone?: ConfirmTone;
};

type Confirm = (opts: ConfirmOptions) => Promise<boolean>;

const ConfirmContext = createContext<Confirm | null>(null);

/** The confirm function of the nearest provider. */
export function useConfirm(): Confirm {
  const c = useContext(ConfirmContext);
  if (!c) throw new Error("useConfirm needs a ConfirmProvider above it");
  return c;
}

export function ConfirmProvider({
  cancelLabel,
  closeLabel,
  children,
}: {
  cancelLabel?: string;
  closeLabel?: string;
  children?: ReactNode;
}) {
  const [req, setReq] = useState<(ConfirmOptions & { open: boolean }) | null>(null);
  const settle = useRef<((ok: boolean) => void) | null>(null);

  const finish = useCallback((ok: boolean) => {
    const s = settle.current;
    settle.current = null;
    setReq((r) => (r ? { ...r, open: false } : r));
    s?.(ok);
  }, []);

  const confirm = useCallback<Confirm>((opts) => {
    // A new question settles the open one first.
    settle.current?.(false);
    return new Promise<boolean>((resolve) => {
      settle.current = resolve;
      setReq({ ...opts, open: true });
    });
  }, []);

  // The sheet loads once the page is idle after its first paint, ahead of any question.
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    idle(() => void loadSheet().catch(() => {}));
  }, []);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      {req ? (
        <Suspense fallback={null}>
          <ConfirmSheet
            open={!!req?.open}
            title={req?.title ?? ""}
            description={req?.description}
            confirmLabel={req?.confirmLabel ?? ""}
            cancelLabel={req?.cancelLabel ?? cancelLabel}
            tone={req?.tone}
            closeLabel={closeLabel}
            onCancel={() => finish(false)}
            onConfirm={() => finish(true)}
          />
        </Suspense>
      ) : null}
    </ConfirmContext.Provider>
  );
}
