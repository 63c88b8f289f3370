// The shell's script interface as the page finds it: window.__VELMORA__,
// installed by the application before any page script runs, and only in the
// application's own windows.

export type ShellEvent<T = unknown> = { event: string; id: number; payload: T };
export type Unlisten = () => void;

export type ShellMonitor = {
  name: string | null;
  scaleFactor: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
};

export interface ShellWindow {
  readonly label: string;
  startDragging(): Promise<unknown>;
  startResizeDragging(direction?: string): Promise<unknown>;
  setTitle(title: string): Promise<unknown>;
  setOpacity(opacity: number): Promise<unknown>;
  hide(): Promise<unknown>;
  show(): Promise<unknown>;
  outerPosition(): Promise<{ x: number; y: number }>;
  currentMonitor(): Promise<ShellMonitor | null>;
  onMoved(handler: (ev: ShellEvent) => void): Promise<Unlisten>;
  /** Whether the window is on screen as the shell last said; null before it has. */
  isShown(): boolean | null;
  onShown(handler: (ev: ShellEvent<boolean>) => void): Promise<Unlisten>;
  /**
   * Whether the screen has a compositing manager, as the shell last told a
   * transparent window's page; null before it has (and in other windows).
   */
  isComposited?(): boolean | null;
  onComposited?(handler: (ev: ShellEvent<boolean>) => void): Promise<Unlisten>;
}

export interface ShellApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (ev: ShellEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  readonly window: ShellWindow;
}

declare global {
  interface Window {
    __VELMORA__?: ShellApi;
  }
}

/** The shell's interface, or undefined when the page is not hosted by the application. */
export function shellApi(): ShellApi | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMORA__;
}
