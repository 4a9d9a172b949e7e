// Toasts and the one modal dialog, kept outside the component tree so that
// any code can report or ask.
export type ToastKind = 'success' | 'error' | 'info';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  count?: number;
  action?: ToastAction;
  durationMs: number;
}

export interface DialogOptions {
  title: string;
  body?: string;
  warning?: string;
  note?: string;
  confirmLabel: string;
  cancelLabel: string;
  danger?: boolean;
  placeholder?: string;
  defaultValue?: string;
  password?: boolean;
  multiline?: boolean;
  /** A prompt's error line, e.g. why the answer before did not do. */
  error?: string;
}

export interface DialogRequest extends DialogOptions {
  id: number;
  kind: 'confirm' | 'prompt';
  settle: (value: boolean | string | null) => void;
  resolve: (value: boolean | string | null) => void;
  opener: Element | null;
}

export interface FeedbackState {
  toasts: Toast[];
  dialog: DialogRequest | null;
}

export type FeedbackListener = (state: FeedbackState) => void;

export const MAX_TOASTS = 3;
export const RESUME_MIN_MS = 1500;

export function toastDuration(kind: ToastKind, message: string, hasAction: boolean): number {
  const base = hasAction ? 10000 : kind === 'error' ? 6000 : 4000;
  return Math.min(20000, Math.max(base, 2000 + 50 * [...message].length));
}

interface TimerRecord {
  timer: ReturnType<typeof setTimeout> | null;
  remaining: number;
  startedAt: number;
}

let state: FeedbackState = { toasts: [], dialog: null };
const listeners = new Set<FeedbackListener>();
const timers = new Map<number, TimerRecord>();
let nextId = 1;
let paused = false;

function emit(): void {
  for (const l of [...listeners]) l(state);
}

function setState(next: Partial<FeedbackState>): void {
  state = { ...state, ...next };
  emit();
}

function startTimer(id: number): void {
  const record = timers.get(id);
  if (!record) return;
  if (record.timer !== null) clearTimeout(record.timer);
  record.startedAt = Date.now();
  record.timer = setTimeout(() => dismissToast(id), record.remaining);
}

export function toast(kind: ToastKind, message: string, options: { action?: ToastAction } = {}): number {
  const hasAction = !!options.action;
  const durationMs = toastDuration(kind, message, hasAction);
  if (!hasAction) {
    const same = state.toasts.find((t) => !t.action && t.kind === kind && t.message === message);
    if (same) {
      const raised = { ...same, count: (same.count ?? 1) + 1, durationMs };
      setState({ toasts: state.toasts.map((t) => (t.id === same.id ? raised : t)) });
      const record = timers.get(same.id) ?? { timer: null, remaining: durationMs, startedAt: 0 };
      if (record.timer !== null) clearTimeout(record.timer);
      record.timer = null;
      record.remaining = durationMs;
      timers.set(same.id, record);
      if (!paused) startTimer(same.id);
      return same.id;
    }
  }
  const id = nextId++;
  const created: Toast = { id, kind, message, durationMs, ...(options.action ? { action: options.action } : {}) };
  setState({ toasts: [...state.toasts, created] });
  timers.set(id, { timer: null, remaining: durationMs, startedAt: 0 });
  if (!paused) startTimer(id);
  while (state.toasts.length > MAX_TOASTS) {
    const others = state.toasts.filter((t) => t.id !== id);
    const victim = others.find((t) => !t.action) ?? others[0];
    if (!victim) break;
    dismissToast(victim.id);
  }
  return id;
}

export function dismissToast(id: number): void {
  const record = timers.get(id);
  if (record?.timer != null) clearTimeout(record.timer);
  timers.delete(id);
  if (!state.toasts.some((t) => t.id === id)) return;
  const toasts = state.toasts.filter((t) => t.id !== id);
  if (toasts.length === 0) paused = false;
  setState({ toasts });
}

export function pauseToasts(): void {
  if (paused) return;
  paused = true;
  const now = Date.now();
  for (const record of timers.values()) {
    if (record.timer === null) continue;
    clearTimeout(record.timer);
    record.timer = null;
    record.remaining = Math.max(0, record.remaining - (now - record.startedAt));
  }
}

export function resumeToasts(): void {
  if (!paused) return;
  paused = false;
  for (const [id, record] of timers) {
    record.remaining = Math.max(record.remaining, RESUME_MIN_MS);
    startTimer(id);
  }
}

/** Milliseconds left before a toast goes, for tests and the views. */
export function toastRemaining(id: number): number | null {
  const record = timers.get(id);
  if (!record) return null;
  if (record.timer === null) return record.remaining;
  return Math.max(0, record.remaining - (Date.now() - record.startedAt));
}

function openDialog<T extends boolean | string | null>(
  kind: 'confirm' | 'prompt',
  options: DialogOptions,
  cancelled: T,
): Promise<T> {
  return new Promise<T>((answer) => {
    let done = false;
    const settle = (value: boolean | string | null) => {
      if (done) return;
      done = true;
      answer(value as T);
    };
    const id = nextId++;
    const previous = state.dialog;
    const opener = previous ? previous.opener : typeof document !== 'undefined' ? document.activeElement : null;
    const request: DialogRequest = {
      ...options,
      id,
      kind,
      settle,
      opener,
      resolve: (value) => {
        if (state.dialog?.id === id) setState({ dialog: null });
        settle(value);
      },
    };
    setState({ dialog: request });
    previous?.settle(previous.kind === 'confirm' ? false : null);
    void cancelled;
  });
}

export function confirmDialog(options: DialogOptions): Promise<boolean> {
  return openDialog<boolean>('confirm', options, false);
}

export function promptDialog(options: DialogOptions): Promise<string | null> {
  return openDialog<string | null>('prompt', options, null);
}

export function subscribeFeedback(listener: FeedbackListener): () => void {
  listeners.add(listener);
  listener(state);
  return () => void listeners.delete(listener);
}

export function feedbackState(): FeedbackState {
  return state;
}

/** Clears every toast, dialog and timer; for tests. */
export function resetFeedback(): void {
  for (const record of timers.values()) if (record.timer !== null) clearTimeout(record.timer);
  timers.clear();
  paused = false;
  state = { toasts: [], dialog: null };
  emit();
}

export function saveErrorKey(error: unknown): string {
  return (error as { name?: unknown } | null)?.name === 'VaultLockedError'
    ? 'restore.locked'
    : 'addAccount.errorSaveFailed';
}

export function saveErrorText(error: unknown, translate: (key: string) => string): string {
  return translate(saveErrorKey(error));
}
