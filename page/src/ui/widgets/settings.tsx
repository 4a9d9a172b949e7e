import type { ComponentChildren } from 'preact';
import type { UiStyle } from '../../theme';

export function SettingsSection({
  title,
  hideTitle = false,
  children,
}: {
  title: string;
  hideTitle?: boolean;
  children: ComponentChildren;
}) {
  return (
    <section class="mb-5">
      <h2
        class={
          hideTitle
            ? 'sr-only'
            : 'mb-1.5 px-1 text-xs font-semibold tracking-wide text-gray-500 uppercase dark:text-gray-400'
        }
      >
        {title}
      </h2>
      <div
        data-ui="settings-card"
        class="divide-y divide-gray-100 overflow-hidden rounded-xl border border-gray-200 bg-white dark:divide-dark-700 dark:border-dark-700 dark:bg-dark-800"
      >
        {children}
      </div>
    </section>
  );
}

const HINT_TONE = {
  neutral: 'text-gray-500 dark:text-gray-400',
  ok: 'text-emerald-600 dark:text-emerald-400',
  warn: 'text-amber-600 dark:text-amber-400',
} as const;

export function SettingsRow({
  label,
  htmlFor,
  hint,
  tone = 'neutral',
  control,
  inline = false,
  children,
}: {
  label: string;
  htmlFor?: string;
  hint?: ComponentChildren;
  tone?: 'neutral' | 'ok' | 'warn';
  control?: ComponentChildren;
  inline?: boolean;
  children?: ComponentChildren;
}) {
  return (
    <div class="px-3.5 py-3" data-tone={tone}>
      <div class={`flex items-center justify-between gap-3 ${inline ? '' : 'flex-wrap'}`}>
        {htmlFor ? (
          <label for={htmlFor} class="text-sm font-medium text-gray-900 dark:text-gray-100">
            {label}
          </label>
        ) : (
          <span class="text-sm font-medium text-gray-900 dark:text-gray-100">{label}</span>
        )}
        {control}
      </div>
      {hint && (
        <p class={`mt-1 text-xs leading-relaxed ${HINT_TONE[tone]}`} data-testid="settings-hint">
          {hint}
        </p>
      )}
      {children}
    </div>
  );
}

export function SettingsToggle({
  label,
  hint,
  checked,
  onChange,
  children,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: () => void;
  children?: ComponentChildren;
}) {
  return (
    <SettingsRow
      label={label}
      hint={hint}
      inline
      control={
        <button
          type="button"
          role="switch"
          aria-checked={checked}
          aria-label={label}
          data-ui="switch"
          class={`relative inline-flex h-6 w-10 shrink-0 items-center rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-500 ${
            checked ? 'bg-switch-on' : 'bg-gray-300 dark:bg-dark-600'
          }`}
          onClick={() => onChange()}
        >
          <span
            class={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${
              checked ? 'translate-x-[1.125rem] rtl:-translate-x-[1.125rem]' : 'translate-x-0.5 rtl:-translate-x-0.5'
            }`}
          />
        </button>
      }
    >
      {children}
    </SettingsRow>
  );
}

export function SegmentedControl<V extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<readonly [V, string]>;
  value: V;
  onChange: (value: V) => void;
}) {
  return (
    <div role="group" aria-label={label} class="inline-flex rounded-lg bg-gray-100 p-0.5 dark:bg-dark-900">
      {options.map(([v, text]) => (
        <button
          key={v}
          type="button"
          aria-pressed={v === value}
          class={`rounded-md px-2.5 py-1 text-xs font-medium transition-colors ${
            v === value
              ? 'bg-white text-gray-900 shadow-sm dark:bg-dark-700 dark:text-gray-50'
              : 'text-gray-500 hover:text-gray-800 dark:text-gray-400 dark:hover:text-gray-200'
          }`}
          onClick={() => onChange(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function StylePicker({
  label,
  value,
  dark,
  labels,
  onChange,
}: {
  label: string;
  value: UiStyle;
  dark: boolean;
  labels: Record<UiStyle, string>;
  onChange: (style: UiStyle) => void;
}) {
  const styles: UiStyle[] = ['classic', 'apple'];
  return (
    <div role="group" aria-label={label} class="mt-2 grid grid-cols-2 gap-2.5">
      {styles.map((style) => (
        <button
          key={style}
          type="button"
          aria-pressed={style === value}
          class={`rounded-xl border-2 p-1.5 text-center transition-colors ${
            style === value
              ? 'border-accent-500'
              : 'border-transparent hover:border-gray-200 dark:hover:border-dark-600'
          }`}
          onClick={() => onChange(style)}
        >
          <div
            class={`flex h-12 items-center justify-center rounded-lg text-lg ${dark ? 'bg-slate-900 text-slate-100' : 'bg-gray-100 text-gray-900'} ${
              style === 'apple' ? 'font-sans font-semibold tabular-nums' : 'font-mono'
            }`}
            aria-hidden="true"
          >
            <span dir="ltr" class="ltr-isolate">
              123 456
            </span>
          </div>
          <span class="mt-1 block text-xs font-medium text-gray-700 dark:text-gray-300">{labels[style]}</span>
        </button>
      ))}
    </div>
  );
}
