// The main screen's title bar: back (from the settings or a guide path) or the
// logo, the title, and the theme, help and settings buttons.
import { ArrowLeft, ArrowRight, CircleHelp, Moon, Settings, Sun } from 'lucide-preact';
import type { Ref } from 'preact';
import { iconButtonClass } from '../ui/styles';
import { AppLogo, faqUrl, isRtl, openInBrowser } from '../ui/widgets';

export function MainHeader({
  title,
  back,
  onBack,
  darkMode,
  onToggleDark,
  language,
  settingsOpen,
  settingsButton,
  onSettings,
  t,
}: {
  title: string;
  back: 'settings' | 'guide' | null;
  onBack: () => void;
  darkMode: boolean;
  onToggleDark: () => void;
  language: string;
  settingsOpen: boolean;
  settingsButton: Ref<HTMLButtonElement>;
  onSettings: () => void;
  t: (key: string, ...args: unknown[]) => string;
}) {
  const Back = isRtl(language) ? ArrowRight : ArrowLeft;
  return (
    <header class="flex items-center gap-2 border-b border-gray-100 px-3 py-2.5 dark:border-dark-800" data-ui="header">
      {back ? (
        <button
          type="button"
          class={iconButtonClass}
          aria-label={t('common.back')}
          title={t('common.back')}
          onClick={onBack}
          data-testid={`${back}-back`}
        >
          <Back size={18} />
        </button>
      ) : (
        <AppLogo size={26} className="ms-1" />
      )}
      <h1 class="min-w-0 flex-1 truncate text-base font-semibold tracking-tight">{title}</h1>
      <button
        type="button"
        class={iconButtonClass}
        aria-label={t('theme.toggle')}
        title={t('theme.toggle')}
        onClick={onToggleDark}
        data-testid="theme-toggle"
      >
        {darkMode ? <Sun size={17} /> : <Moon size={17} />}
      </button>
      <button
        type="button"
        class={iconButtonClass}
        aria-label={t('header.faq')}
        title={t('header.faq')}
        onClick={() => openInBrowser(faqUrl(language))}
      >
        <CircleHelp size={17} />
      </button>
      <button
        ref={settingsButton}
        type="button"
        class={`${iconButtonClass} ${settingsOpen ? 'bg-gray-100 text-gray-900 dark:bg-dark-700 dark:text-gray-50' : ''}`}
        aria-label={t('header.settings')}
        title={t('header.settings')}
        aria-pressed={settingsOpen}
        onClick={onSettings}
        data-testid="settings-button"
      >
        <Settings size={17} />
      </button>
    </header>
  );
}
