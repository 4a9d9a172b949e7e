// The main screen's side of the vault: the locked screen in place of the
// list, and whether the password offer shows.
import { LoaderCircle, Moon, Sun } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { translator } from '../i18n';
import { FeedbackHost } from '../ui/FeedbackHost';
import { iconButtonClass } from '../ui/styles';
import { AppFooter, AppLogo } from '../ui/widgets';
import { countVaultPromptShown, shouldOfferVault } from '../vault/ui/prompt';
import { VaultUnlockScreen } from '../vault/ui/VaultUnlockScreen';
import type { UiPreferences } from './list';

export function VaultLockedScreen({
  themeClass,
  known,
  ready,
  prefs,
  onToggleTheme,
  onLanguageChange,
  onUnlock,
  onRecovered,
}: {
  themeClass: string;
  known: boolean;
  ready: boolean;
  prefs: UiPreferences;
  onToggleTheme: () => void;
  onLanguageChange: (code: string) => void;
  onUnlock: (password: string) => Promise<void>;
  onRecovered: () => void;
}) {
  const t = translator(prefs.language);
  if (!known) {
    return (
      <div
        class={`${themeClass} flex h-screen w-screen items-center justify-center bg-white text-gray-400 dark:bg-dark-900`}
        data-ready="false"
        data-testid="app-root"
      >
        <LoaderCircle size={26} class="motion-safe:animate-spin" aria-hidden="true" />
      </div>
    );
  }
  return (
    <div
      class={`${themeClass} flex h-screen w-screen flex-col overflow-hidden bg-white dark:bg-dark-900`}
      data-ready={ready ? 'true' : 'false'}
      data-testid="app-root"
    >
      <header
        class="flex items-center gap-2 border-b border-gray-100 px-3 py-2.5 dark:border-dark-800"
        data-ui="header"
      >
        <AppLogo size={26} className="ms-1" />
        <h1 class="min-w-0 flex-1 truncate text-base font-semibold tracking-tight">{t('app.title')}</h1>
        <button
          type="button"
          class={iconButtonClass}
          aria-label={t('theme.toggle')}
          title={t('theme.toggle')}
          onClick={onToggleTheme}
          data-testid="theme-toggle"
        >
          {prefs.darkMode ? <Sun size={17} /> : <Moon size={17} />}
        </button>
      </header>
      <div class="flex min-h-0 flex-1 flex-col overflow-y-auto" data-testid="locked-screen">
        <VaultUnlockScreen language={prefs.language} onUnlock={onUnlock} onRecovered={onRecovered} />
        <div class="mt-auto">
          <AppFooter language={prefs.language} onLanguageChange={onLanguageChange} />
        </div>
      </div>
      <FeedbackHost />
    </div>
  );
}

/**
 * Whether the password offer is due. A showing is counted the first time it is
 * actually drawn, not while another notice (`covered`) takes its place.
 */
export function useVaultPrompt(
  accountCount: number | null,
  vaultEnabled: boolean | null,
  covered = false,
): { shown: boolean; known: boolean; hide: () => void } {
  const [shown, setShown] = useState(false);
  // Whether the answer has come: until then the screen is not settled.
  const [known, setKnown] = useState(false);
  const hidden = useRef(false);
  const counted = useRef(false);
  useEffect(() => {
    if (accountCount === null || vaultEnabled === null) return;
    let current = true;
    void shouldOfferVault(accountCount, vaultEnabled)
      .then(
        (offer) => current && setShown(offer && !hidden.current),
        (error) => console.error('Could not read the password offer:', error),
      )
      .finally(() => current && setKnown(true));
    return () => {
      current = false;
    };
  }, [accountCount, vaultEnabled]);
  const drawn = shown && !covered;
  useEffect(() => {
    if (!drawn || counted.current) return;
    counted.current = true;
    void countVaultPromptShown().catch((error) => console.error('Could not count the password offer:', error));
  }, [drawn]);
  return {
    shown,
    known,
    hide: () => {
      hidden.current = true;
      setShown(false);
    },
  };
}
