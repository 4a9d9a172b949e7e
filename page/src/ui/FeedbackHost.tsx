import { CircleCheck, Info, TriangleAlert } from 'lucide-preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { restoreFocusTo, useEscape } from './escape';
import {
  dismissToast,
  pauseToasts,
  resumeToasts,
  subscribeFeedback,
  type DialogRequest,
  type FeedbackState,
  type Toast,
} from './feedback';
import { buttonClasses, inputClass } from './styles';

const TOAST_ICON = { success: CircleCheck, error: TriangleAlert, info: Info } as const;
const TOAST_TONE = {
  success: 'text-emerald-400 dark:text-emerald-600',
  error: 'text-red-400 dark:text-red-600',
  info: 'text-sky-300 dark:text-sky-600',
} as const;

export function ToastView({ toast }: { toast: Toast }) {
  const Icon = TOAST_ICON[toast.kind];
  return (
    <div
      class="anim-toast pointer-events-auto flex max-w-[min(28rem,calc(100vw-2rem))] items-center gap-2 rounded-full bg-gray-900/95 py-2 pr-2 pl-3 text-sm text-white shadow-lg ring-1 ring-black/5 dark:bg-dark-700/95 dark:text-gray-100 dark:ring-white/10"
      data-testid="toast"
      data-kind={toast.kind}
      onPointerEnter={pauseToasts}
      onPointerLeave={resumeToasts}
      onFocusIn={pauseToasts}
      onFocusOut={resumeToasts}
      onClick={() => dismissToast(toast.id)}
    >
      <Icon size={16} class={`shrink-0 ${TOAST_TONE[toast.kind]}`} aria-hidden="true" />
      <span class="min-w-0 px-0.5 break-words">{toast.message}</span>
      {toast.count !== undefined && toast.count > 1 && (
        <span class="rounded-full bg-white/20 px-1.5 text-xs font-semibold tabular-nums" data-testid="toast-count">
          ×{toast.count}
        </span>
      )}
      {toast.action && (
        <button
          type="button"
          class="rounded-full px-2.5 py-0.5 font-semibold text-accent-300 hover:bg-white/10"
          onClick={(e) => {
            e.stopPropagation();
            const run = toast.action!.run;
            dismissToast(toast.id);
            run();
          }}
        >
          {toast.action.label}
        </button>
      )}
      {!toast.action && <span class="w-1" aria-hidden="true" />}
    </div>
  );
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export function DialogView({ request }: { request: DialogRequest }) {
  const [value, setValue] = useState(request.defaultValue ?? '');
  const panel = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const isPrompt = request.kind === 'prompt';
  const cancel = () => request.resolve(isPrompt ? null : false);
  const confirm = () => request.resolve(isPrompt ? value : true);
  useEscape(cancel);

  useEffect(() => {
    if (isPrompt) {
      field.current?.focus();
      if (request.defaultValue) field.current?.select();
    } else {
      cancelButton.current?.focus();
    }
  }, [request.id]);

  const trapTab = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i === items.length - 1 ? 0 : i + 1;
    e.preventDefault();
    items[next].focus();
  };

  const base = `vt-dialog-${request.id}`;
  const described = [
    request.body && `${base}-body`,
    !isPrompt && request.warning && `${base}-warning`,
    !isPrompt && request.note && `${base}-note`,
    isPrompt && request.error && `${base}-error`,
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      class="anim-backdrop fixed inset-0 flex items-center justify-center bg-black/40 p-4 backdrop-blur-[2px]"
      style={{ zIndex: DIALOG_LAYER }}
    >
      <div
        ref={panel}
        role={isPrompt ? 'dialog' : 'alertdialog'}
        aria-modal="true"
        aria-labelledby={`${base}-title`}
        aria-describedby={described || undefined}
        class="anim-pop w-full max-w-sm rounded-2xl bg-white p-5 shadow-2xl ring-1 ring-black/5 dark:bg-dark-800 dark:ring-white/10"
        onKeyDown={trapTab}
        data-testid="dialog"
      >
        <h2 id={`${base}-title`} class="text-base font-semibold text-gray-900 dark:text-gray-50">
          {request.title}
        </h2>
        {request.body && (
          <p id={`${base}-body`} class="mt-2 text-sm whitespace-pre-line text-gray-600 dark:text-gray-300">
            {request.body}
          </p>
        )}
        {!isPrompt && request.warning && (
          <div
            id={`${base}-warning`}
            class="mt-3 flex gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200"
          >
            <TriangleAlert size={16} class="mt-0.5 shrink-0" aria-hidden="true" />
            <span>{request.warning}</span>
          </div>
        )}
        {!isPrompt && request.note && (
          <p id={`${base}-note`} class="mt-2 text-xs text-gray-500 dark:text-gray-400">
            {request.note}
          </p>
        )}
        {isPrompt &&
          (request.multiline ? (
            <textarea
              ref={field}
              rows={5}
              dir="ltr"
              spellcheck={false}
              autocomplete="off"
              autocapitalize="off"
              autocorrect="off"
              class={`${inputClass} mt-3 font-mono`}
              placeholder={request.placeholder}
              value={value}
              onInput={(e) => setValue(e.currentTarget.value)}
            />
          ) : (
            <input
              ref={field}
              type={request.password ? 'password' : 'text'}
              class={`${inputClass} mt-3`}
              placeholder={request.placeholder}
              value={value}
              onInput={(e) => setValue(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  request.resolve(e.currentTarget.value);
                }
              }}
              aria-invalid={request.error ? true : undefined}
            />
          ))}
        {isPrompt && request.error && (
          <p
            id={`${base}-error`}
            role="alert"
            class="mt-2 text-sm text-red-600 dark:text-red-400"
            data-testid="dialog-error"
          >
            {request.error}
          </p>
        )}
        <div class="mt-5 flex justify-end gap-2">
          <button ref={cancelButton} type="button" class={buttonClasses.secondary} onClick={cancel}>
            {request.cancelLabel}
          </button>
          <button
            type="button"
            class={request.danger && !isPrompt ? buttonClasses.danger : buttonClasses.primary}
            disabled={isPrompt && value === ''}
            onClick={confirm}
          >
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

// The dialog sits above the full-window screens (move, shortcut, scanner,
// device unlock: 2147483000) but under the palette (2147483100), which is on
// top whenever it is open; toasts, which take no keys, above everything.
export const DIALOG_LAYER = 2147483050;
export const TOAST_LAYER = 2147483200;
// Where the toasts sit with no dialog open: above the window's bottom bar.
const TOAST_BOTTOM_PX = 84;
const TOAST_MARGIN_PX = 8;

const CONTROLS =
  'button, input, textarea, select, a[href], [role="button"], [role="switch"], [tabindex]:not([tabindex="-1"])';

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/**
 * The top of the toast stack: its usual place when free, else the free place
 * nearest to it, so that no toast covers a control of the open dialog. With
 * no free place at all, the usual place.
 */
export function toastTop(
  stack: { left: number; right: number; height: number },
  controls: readonly Box[],
  viewportHeight: number,
  preferred: number,
): number {
  const free = (top: number) =>
    !controls.some((c) => c.right > stack.left && c.left < stack.right && c.bottom > top && c.top < top + stack.height);
  const lowest = viewportHeight - stack.height - TOAST_MARGIN_PX;
  const highest = TOAST_MARGIN_PX;
  const start = Math.max(highest, Math.min(preferred, lowest));
  if (free(start)) return start;
  for (let step = 1; start - step >= highest || start + step <= lowest; step++) {
    if (start + step <= lowest && free(start + step)) return start + step;
    if (start - step >= highest && free(start - step)) return start - step;
  }
  return start;
}

const visible = (el: Element) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};

// The controls of the open dialog, else of a full-window screen (marked
// data-covering): the last one in the document.
function dialogControls(): Box[] | null {
  const last = (selector: string) => [...document.querySelectorAll(selector)].filter(visible).at(-1);
  const modal = last('[aria-modal="true"]') ?? last('[data-covering]');
  if (!modal) return null;
  return [...modal.querySelectorAll(CONTROLS)].filter(visible).map((el) => el.getBoundingClientRect());
}

/** Keeps the toasts clear of the open dialog's controls; null: the usual place. */
function useToastTop(stack: { current: HTMLDivElement | null }, toastCount: number): number | null {
  const [top, setTop] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (toastCount === 0) {
      setTop(null);
      return;
    }
    let frame = 0;
    const place = () => {
      frame = 0;
      const el = stack.current;
      const controls = dialogControls();
      if (!el || !controls) return setTop(null);
      const rects = [...el.children].flatMap((group) => [...group.children]).map((t) => t.getBoundingClientRect());
      if (rects.length === 0) return setTop(null);
      const height = Math.max(...rects.map((r) => r.bottom)) - Math.min(...rects.map((r) => r.top));
      const box = {
        left: Math.min(...rects.map((r) => r.left)),
        right: Math.max(...rects.map((r) => r.right)),
        height,
      };
      setTop(toastTop(box, controls, window.innerHeight, window.innerHeight - TOAST_BOTTOM_PX - height));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(place);
    };
    place();
    // Only while toasts show: a dialog may open, change its step or close.
    const watch = new MutationObserver(later);
    watch.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('resize', later);
    return () => {
      watch.disconnect();
      window.removeEventListener('resize', later);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [toastCount]);
  return top;
}

// One host draws: the first one mounted that is still there. Screens that can
// show alone (the main screen, the locked screen, the scanner) each hold one,
// and every toast and dialog must show once.
const hosts: Array<() => void> = [];

function useDrawingHost(): boolean {
  const [, redraw] = useState(0);
  const me = useRef<() => void>();
  if (!me.current) me.current = () => redraw((n) => n + 1);
  useLayoutEffect(() => {
    const mine = me.current!;
    hosts.push(mine);
    if (hosts[0] === mine) mine();
    return () => {
      const i = hosts.indexOf(mine);
      if (i >= 0) hosts.splice(i, 1);
      if (i === 0) hosts[0]?.();
    };
  }, []);
  return hosts[0] === me.current;
}

function feedbackLayer(): HTMLElement {
  let layer = document.getElementById('feedback-layer');
  if (!layer) {
    layer = document.createElement('div');
    layer.id = 'feedback-layer';
    document.body.appendChild(layer);
  }
  return layer;
}

export function FeedbackHost() {
  const drawing = useDrawingHost();
  const [feedback, setFeedback] = useState<FeedbackState>({ toasts: [], dialog: null });
  const lastOpener = useRef<Element | null>(null);
  const hadDialog = useRef(false);
  const stack = useRef<HTMLDivElement>(null);
  useEffect(() => (drawing ? subscribeFeedback(setFeedback) : undefined), [drawing]);
  useEffect(() => {
    if (feedback.dialog) {
      lastOpener.current = feedback.dialog.opener;
      hadDialog.current = true;
    } else if (hadDialog.current) {
      hadDialog.current = false;
      restoreFocusTo(lastOpener.current);
    }
  }, [feedback.dialog]);
  const top = useToastTop(stack, drawing ? feedback.toasts.length : 0);
  if (!drawing) return null;
  const errors = feedback.toasts.filter((t) => t.kind === 'error');
  const others = feedback.toasts.filter((t) => t.kind !== 'error');
  return createPortal(
    <>
      {feedback.dialog && <DialogView key={feedback.dialog.id} request={feedback.dialog} />}
      <div
        ref={stack}
        class="pointer-events-none fixed inset-x-0 flex flex-col items-center gap-2 px-4"
        style={
          top === null
            ? { bottom: `${TOAST_BOTTOM_PX}px`, zIndex: TOAST_LAYER }
            : { top: `${top}px`, zIndex: TOAST_LAYER }
        }
        data-testid="toast-stack"
      >
        <div role="alert" aria-live="assertive" class="flex flex-col items-center gap-2">
          {errors.map((t) => (
            <ToastView key={t.id} toast={t} />
          ))}
        </div>
        <div role="status" aria-live="polite" class="flex flex-col items-center gap-2">
          {others.map((t) => (
            <ToastView key={t.id} toast={t} />
          ))}
        </div>
      </div>
    </>,
    feedbackLayer(),
  );
}
