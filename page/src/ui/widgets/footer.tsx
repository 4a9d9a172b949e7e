import { CircleHelp, Globe } from 'lucide-preact';
import { browserApi } from '../../compat/browser-api';
import { SITE_ORIGIN } from '../../config';
import { LANGUAGES, translator } from '../../i18n';
import { useDropdown } from './use-dropdown';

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
  const { open, setOpen, root, button } = useDropdown();
  const known = LANGUAGES.find((l) => l.code === language);
  const name = known ? `${t('header.language')}: ${known.label}` : t('header.language');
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
            <li
              key={l.code}
              role="option"
              aria-selected={l.code === language}
              aria-current={l.code === language ? 'true' : undefined}
            >
              <button
                type="button"
                lang={l.code}
                class={`flex w-full items-center gap-2 rounded-lg px-2.5 py-1.5 text-start text-sm hover:bg-gray-100 dark:hover:bg-dark-700 ${
                  l.code === language
                    ? 'font-semibold text-accent-600 dark:text-accent-300'
                    : 'text-gray-800 dark:text-gray-100'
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

export function AppFooter({
  language,
  onLanguageChange,
}: {
  language: string;
  onLanguageChange?: (code: string) => void;
}) {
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

export function AppLogo({
  size = 24,
  className = '',
  bare = false,
}: {
  size?: number;
  className?: string;
  bare?: boolean;
}) {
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
