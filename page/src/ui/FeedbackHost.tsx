import { CircleCheck, Info, TriangleAlert } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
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
    <div class="anim-backdrop fixed inset-0 z-[60] flex items-center justify-center bg-black/40 p-4 backdrop-blur-[2px]">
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
          <p id={`${base}-error`} role="alert" class="mt-2 text-sm text-red-600 dark:text-red-400" data-testid="dialog-error">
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

export function FeedbackHost() {
  const [feedback, setFeedback] = useState<FeedbackState>({ toasts: [], dialog: null });
  const lastOpener = useRef<Element | null>(null);
  const hadDialog = useRef(false);
  useEffect(() => subscribeFeedback(setFeedback), []);
  useEffect(() => {
    if (feedback.dialog) {
      lastOpener.current = feedback.dialog.opener;
      hadDialog.current = true;
    } else if (hadDialog.current) {
      hadDialog.current = false;
      restoreFocusTo(lastOpener.current);
    }
  }, [feedback.dialog]);
  const errors = feedback.toasts.filter((t) => t.kind === 'error');
  const others = feedback.toasts.filter((t) => t.kind !== 'error');
  return (
    <>
      {feedback.dialog && <DialogView key={feedback.dialog.id} request={feedback.dialog} />}
      <div class="pointer-events-none fixed inset-x-0 bottom-[5.25rem] z-[70] flex flex-col items-center gap-2 px-4">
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
    </>
  );
}
