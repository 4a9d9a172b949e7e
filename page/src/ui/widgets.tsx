import { ArrowLeft, ArrowRight, Check, ChevronDown, CircleHelp, Globe, Search, X } from 'lucide-preact';
import type { ComponentChildren, Ref } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { SITE_ORIGIN } from '../config';
import { LANGUAGES, RTL_LANGUAGES, currentLanguage, translator } from '../i18n';
import type { UiStyle } from '../theme';
import { useEscape, useRestoreFocus } from './escape';
import { compactInputClass, iconButtonClass } from './styles';
import { browserApi } from '../compat/browser-api';

export type ContextMenuItem =
  | 'separator'
  | {
      label: string;
      icon?: ComponentChildren;
      checked?: boolean;
      danger?: boolean;
      onSelect: () => void;
    };

export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  latest.current = fn;
  return useCallback((...args: A) => latest.current(...args), []);
}

export function isRtl(language?: string): boolean {
  return RTL_LANGUAGES.has(language ?? currentLanguage());
}

/** Where a menu of the given size goes so that it stays 4 px inside the window. */
export function menuPlacement(
  x: number,
  y: number,
  above: boolean,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(4, Math.min(x, view.width - menu.width - 4));
  const top = Math.max(4, Math.min(above ? y - menu.height - 4 : y, view.height - menu.height - 4));
  return { left, top };
}

export function ContextMenu({
  x,
  y,
  items,
  above = false,
  onClose,
}: {
  x: number;
  y: number;
  items: ContextMenuItem[];
  above?: boolean;
  onClose: (restoreFocus: boolean) => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const close = useStableCallback(onClose);
  useEscape(() => close(true));

  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPos(menuPlacement(x, y, above, rect, { width: window.innerWidth, height: window.innerHeight }));
    el.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
  }, [x, y, above, items.length]);

  useEffect(() => {
    const outside = (e: Event) => {
      if (menu.current && e.target instanceof Node && menu.current.contains(e.target)) return;
      close(false);
    };
    const away = () => close(false);
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('contextmenu', outside, true);
    window.addEventListener('scroll', away, true);
    window.addEventListener('blur', away);
    window.addEventListener('resize', away);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('contextmenu', outside, true);
      window.removeEventListener('scroll', away, true);
      window.removeEventListener('blur', away);
      window.removeEventListener('resize', away);
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Tab') {
      e.preventDefault();
      close(false);
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const buttons = [...(menu.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];
    if (buttons.length === 0) return;
    const i = buttons.indexOf(document.activeElement as HTMLElement);
    const next = e.key === 'ArrowDown' ? (i + 1) % buttons.length : i <= 0 ? buttons.length - 1 : i - 1;
    buttons[next].focus();
  };

  const checkColumn = items.some((item) => item !== 'separator' && item.checked !== undefined);
  return (
    <div
      ref={menu}
      role="menu"
      class="anim-menu fixed z-[75] max-h-[min(360px,80vh)] max-w-[260px] min-w-[170px] overflow-y-auto rounded-xl border border-gray-200 bg-white/95 p-1 shadow-xl backdrop-blur dark:border-dark-600 dark:bg-dark-800/95"
      style={{ left: `${pos?.left ?? x}px`, top: `${pos?.top ?? y}px`, visibility: pos ? 'visible' : 'hidden' }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
      data-testid="context-menu"
    >
      {items.map((item, i) =>
        item === 'separator' ? (
          <div key={`sep-${i}`} role="separator" class="my-1 h-px bg-gray-200 dark:bg-dark-600" />
        ) : (
          <button
            key={`${item.label}-${i}`}
            type="button"
            role={item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={item.checked !== undefined ? item.checked : undefined}
            class={`flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-left text-sm outline-none focus:bg-gray-100 hover:bg-gray-100 dark:focus:bg-dark-700 dark:hover:bg-dark-700 ${
              item.danger ? 'text-red-600 dark:text-red-400' : 'text-gray-800 dark:text-gray-100'
            }`}
            onClick={() => item.onSelect()}
          >
            {checkColumn && (
              <span class="inline-flex w-4 shrink-0 justify-center" aria-hidden="true">
                {item.checked && <Check size={14} />}
              </span>
            )}
            {item.icon && <span class="inline-flex shrink-0 opacity-70">{item.icon}</span>}
            <span class="truncate">{item.label}</span>
          </button>
        ),
      )}
    </div>
  );
}

export function ScreenHeader({ title, back, onBack }: { title: string; back: string; onBack: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  useRestoreFocus();
  useEscape(onBack);
  useEffect(() => button.current?.focus(), []);
  const Arrow = isRtl() ? ArrowRight : ArrowLeft;
  return (
    <div class="flex items-center gap-2 border-b border-gray-200 px-3 py-2.5 dark:border-dark-700" data-ui="header">
      <button ref={button} type="button" class={iconButtonClass} aria-label={back} title={back} onClick={onBack}>
        <Arrow size={18} />
      </button>
      <h1 class="min-w-0 truncate text-base font-semibold">{title}</h1>
    </div>
  );
}

/** The suggestions of the group field. */
export function groupSuggestions(value: string, groups: readonly string[]): string[] {
  const q = value.trim();
  const lower = q.toLowerCase();
  return groups.filter((g) => g !== q && (q === '' || g.toLowerCase().includes(lower))).slice(0, 6);
}

/** The value the group field settles on when it is left, or null to keep it. */
export function settledGroup(value: string, groups: readonly string[]): string | null {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  const existing = groups.find((g) => g.toLowerCase() === trimmed.toLowerCase());
  if (existing !== undefined && existing !== value) return existing;
  if (trimmed !== value) return trimmed;
  return null;
}

export function GroupCombobox({
  value,
  onChange,
  groups = [],
  inputId = 'group',
}: {
  value: string;
  onChange: (text: string) => void;
  groups?: string[];
  language?: string;
  inputId?: string;
}) {
  const t = translator(undefined);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const field = useRef<HTMLInputElement>(null);
  const suggestions = groupSuggestions(value, groups);
  const showing = open && suggestions.length > 0;
  const listId = `${inputId}-list`;

  const take = (g: string) => {
    onChange(g);
    setOpen(false);
    setHighlight(-1);
    field.current?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      return;
    }
    if (!showing) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => (h < 0 || h >= suggestions.length - 1 ? 0 : h + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => (h <= 0 ? suggestions.length - 1 : h - 1));
    } else if (e.key === 'Enter' && highlight >= 0 && highlight < suggestions.length) {
      e.preventDefault();
      take(suggestions[highlight]);
    }
  };
  return (
    <div class="relative">
      <label for={inputId} class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
        {t('groups.field')} <span class="font-normal text-gray-400">{t('groups.optional')}</span>
      </label>
      <div class="relative">
        <input
          ref={field}
          id={inputId}
          role="combobox"
          aria-expanded={showing}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={showing && highlight >= 0 ? `${listId}-${highlight}` : undefined}
          maxLength={64}
          autocomplete="off"
          class={`${compactInputClass} py-2 pr-8`}
          placeholder={t('groups.placeholder')}
          value={value}
          onInput={(e) => {
            onChange(e.currentTarget.value);
            setOpen(true);
            setHighlight(-1);
          }}
          onFocus={() => setOpen(true)}
          onBlur={() => {
            setOpen(false);
            const settled = settledGroup(value, groups);
            if (settled !== null) onChange(settled);
          }}
          onKeyDown={onKeyDown}
        />
        {value !== '' && (
          <button
            type="button"
            class="absolute inset-y-0 right-1 my-auto inline-flex h-6 w-6 items-center justify-center rounded text-gray-400 hover:text-gray-700"
            aria-label={t('groups.clear')}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              onChange('');
              setOpen(false);
              field.current?.focus();
            }}
          >
            <X size={14} />
          </button>
        )}
      </div>
      {showing && (
        <ul
          id={listId}
          role="listbox"
          class="absolute z-10 mt-1 w-full overflow-hidden rounded-lg border border-gray-200 bg-white py-1 shadow-lg dark:border-dark-600 dark:bg-dark-800"
          onMouseDown={(e) => e.preventDefault()}
        >
          {suggestions.map((g, i) => (
            <li
              key={g}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === highlight}
              class={`cursor-pointer px-3 py-1.5 text-sm ${i === highlight ? 'bg-accent-50 text-accent-700 dark:bg-dark-700 dark:text-accent-300' : ''}`}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => take(g)}
            >
              {g}
            </li>
          ))}
        </ul>
      )}
      <p class="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('groups.hint')}</p>
    </div>
  );
}

export function SearchBox({
  value,
  onChange,
  className = '',
  placeholder = 'Search accounts...',
  clearLabel = 'Clear search',
  inputRef,
  onKeyDown,
}: {
  value: string;
  onChange: (text: string) => void;
  className?: string;
  placeholder?: string;
  clearLabel?: string;
  inputRef?: Ref<HTMLInputElement>;
  onKeyDown?: (e: KeyboardEvent) => void;
}) {
  return (
    <div class={`relative ${className}`}>
      <Search size={16} class="pointer-events-none absolute inset-y-0 start-3 my-auto text-gray-400" aria-hidden="true" />
      <input
        ref={inputRef}
        type="search"
        data-ui="search"
        aria-label={placeholder}
        placeholder={placeholder}
        autocomplete="off"
        spellcheck={false}
        class="w-full rounded-xl border border-gray-200 bg-gray-50 py-2 ps-9 pe-9 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-accent-500 focus:bg-white focus:ring-2 focus:ring-accent-500/25 dark:border-dark-700 dark:bg-dark-800 dark:text-gray-100 dark:focus:bg-dark-800 [&::-webkit-search-cancel-button]:hidden"
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      {value !== '' && (
        <button
          type="button"
          class="absolute inset-y-0 end-1.5 my-auto inline-flex h-6 w-6 items-center justify-center rounded-full text-gray-400 hover:bg-gray-200 hover:text-gray-700 dark:hover:bg-dark-600 dark:hover:text-gray-200"
          aria-label={clearLabel}
          title={clearLabel}
          onClick={() => onChange('')}
        >
          <X size={14} />
        </button>
      )}
    </div>
  );
}

export function SettingsSection({ title, hideTitle = false, children }: { title: string; hideTitle?: boolean; children: ComponentChildren }) {
  return (
    <section class="mb-5">
      <h2 class={hideTitle ? 'sr-only' : 'mb-1.5 px-1 text-xs font-semibold tracking-wide text-gray-500 uppercase dark:text-gray-400'}>{title}</h2>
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
      {hint && <p class={`mt-1 text-xs leading-relaxed ${HINT_TONE[tone]}`} data-testid="settings-hint">{hint}</p>}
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
            style === value ? 'border-accent-500' : 'border-transparent hover:border-gray-200 dark:hover:border-dark-600'
          }`}
          onClick={() => onChange(style)}
        >
          <div
            class={`flex h-12 items-center justify-center rounded-lg text-lg ${dark ? 'bg-slate-900 text-slate-100' : 'bg-gray-100 text-gray-900'} ${
              style === 'apple' ? 'font-sans font-semibold tabular-nums' : 'font-mono'
            }`}
            aria-hidden="true"
          >
            <span dir="ltr" class="ltr-isolate">123 456</span>
          </div>
          <span class="mt-1 block text-xs font-medium text-gray-700 dark:text-gray-300">{labels[style]}</span>
        </button>
      ))}
    </div>
  );
}

export function LanguageMenu({
  language,
  onLanguageChange,
  className = '',
}: {
  language: string;
  onLanguageChange: (code: string) => void;
  className?: string;
}) {
  const t = translator(language);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const known = LANGUAGES.find((l) => l.code === language);
  const name = known ? `${t('header.language')}: ${known.label}` : t('header.language');
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
  return (
    <div ref={root} class={`relative ${className}`}>
      <button
        ref={button}
        type="button"
        aria-label={name}
        title={t('header.language')}
        aria-expanded={open}
        class="inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs font-medium text-gray-500 hover:bg-gray-100 hover:text-gray-800 dark:text-gray-400 dark:hover:bg-dark-700 dark:hover:text-gray-200"
        onClick={() => setOpen((o) => !o)}
      >
        <Globe size={14} aria-hidden="true" />
        {language.toUpperCase()}
      </button>
      {open && (
        <ul
          role="listbox"
          class="anim-menu-up absolute end-0 bottom-full z-30 mb-1 max-h-[min(300px,70vh)] min-w-[140px] overflow-y-auto rounded-xl border border-gray-200 bg-white p-1 shadow-xl dark:border-dark-600 dark:bg-dark-800"
        >
          {LANGUAGES.map((l) => (
            <li key={l.code} role="option" aria-selected={l.code === language} aria-current={l.code === language ? 'true' : undefined}>
              <button
                type="button"
                lang={l.code}
                class={`flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-start text-sm hover:bg-gray-100 dark:hover:bg-dark-700 ${
                  l.code === language ? 'font-semibold text-accent-600 dark:text-accent-300' : 'text-gray-800 dark:text-gray-100'
                }`}
                onClick={() => {
                  onLanguageChange(l.code);
                  setOpen(false);
                  button.current?.focus();
                }}
              >
                <span aria-hidden="true">{l.flag}</span>
                {l.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function openInBrowser(url: string): void {
  const tabs = browserApi()?.tabs;
  if (tabs) void tabs.create({ url });
  else window.open(url, '_blank', 'noopener');
}

export function AppFooter({ language, onLanguageChange }: { language: string; onLanguageChange?: (code: string) => void }) {
  const t = translator(language);
  return (
    <footer class="flex items-center justify-between gap-2 px-3 py-2" data-ui="footer">
      <button
        type="button"
        class="inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs font-medium text-gray-500 hover:bg-gray-100 hover:text-gray-800 dark:text-gray-400 dark:hover:bg-dark-700 dark:hover:text-gray-200"
        onClick={() => openInBrowser(`${SITE_ORIGIN}/support`)}
      >
        <CircleHelp size={14} aria-hidden="true" />
        {t('common.support')}
      </button>
      {onLanguageChange && <LanguageMenu language={language} onLanguageChange={onLanguageChange} />}
    </footer>
  );
}

export function AppLogo({ size = 24, className = '', bare = false }: { size?: number; className?: string; bare?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" class={className} aria-hidden="true">
      {!bare && <rect x="0" y="0" width="32" height="32" rx="7" fill="#ffffff" />}
      <circle cx="16" cy="16" r={bare ? 16 : 13} fill="#4285F4" />
      <circle cx="16" cy="13.2" r="3.6" fill="#ffffff" />
      <path d="M14.2 15.6h3.6l1.1 7.4h-5.8z" fill="#ffffff" />
    </svg>
  );
}

export function faqUrl(language: string, anchor?: string): string {
  const path = language === 'en' ? '/faq' : `/${language}/faq`;
  return `${SITE_ORIGIN}${path}${anchor ? `#${anchor}` : ''}`;
}

/** The last row of a list of copies that shows or hides the older ones. */
export function OlderToggle({ label, open, onToggle, testId }: { label: string; open: boolean; onToggle: () => void; testId: string }) {
  return (
    <li>
      <button
        type="button"
        class="flex w-full items-center justify-between px-3 py-2 text-xs font-medium text-gray-500 hover:bg-gray-50 dark:text-gray-400 dark:hover:bg-dark-700"
        aria-expanded={open}
        onClick={onToggle}
        data-testid={testId}
      >
        {label}
        <ChevronDown size={14} class={`transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden="true" />
      </button>
    </li>
  );
}
