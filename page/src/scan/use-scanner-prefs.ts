import { useEffect, useState } from 'preact/hooks';
import { browserApi, type StorageListener } from '../compat/browser-api';
import { applyDocumentLanguage, currentLanguage, loadLanguage, resolveLanguage } from '../i18n';
import { isDarkMode, normalizeUiStyle, type UiStyle } from '../theme';

export interface Prefs {
  language: string;
  dark: boolean;
  style: UiStyle;
}

// Language, dark mode and style as the main screen keeps them, followed live.
export function useScannerPrefs(): [Prefs, (language: string) => void] {
  const [prefs, setPrefs] = useState<Prefs>(() => ({
    language: currentLanguage(),
    dark: typeof document !== 'undefined' && document.documentElement.classList.contains('dark'),
    style: 'classic',
  }));
  useEffect(() => {
    let live = true;
    const apply = async (
      patch: { language?: unknown; darkMode?: unknown; uiStyle?: unknown },
      present: Set<string>,
    ) => {
      const next: Partial<Prefs> = {};
      if (present.has('language')) {
        const language = resolveLanguage(patch.language);
        if (language !== currentLanguage()) await loadLanguage(language);
        next.language = language;
      }
      if (present.has('darkMode')) next.dark = isDarkMode(patch.darkMode);
      if (present.has('uiStyle')) next.style = normalizeUiStyle(patch.uiStyle);
      if (live) setPrefs((p) => ({ ...p, ...next }));
    };
    const onChange: StorageListener = (changes, area) => {
      if (area !== 'local') return;
      const keys = new Set(Object.keys(changes).filter((k) => k === 'language' || k === 'darkMode' || k === 'uiStyle'));
      if (keys.size === 0) return;
      const patch = Object.fromEntries([...keys].map((k) => [k, changes[k]?.newValue]));
      void apply(patch, keys);
    };
    const storage = browserApi()?.storage;
    storage?.onChanged?.addListener(onChange);
    void storage?.local
      ?.get(['language', 'darkMode', 'uiStyle'])
      .then((stored) => apply(stored, new Set(['language', 'darkMode', 'uiStyle'])))
      .catch(() => undefined);
    return () => {
      live = false;
      storage?.onChanged?.removeListener(onChange);
    };
  }, []);
  const changeLanguage = (language: string) => {
    void (async () => {
      await loadLanguage(language);
      applyDocumentLanguage(language);
      setPrefs((p) => ({ ...p, language }));
      await browserApi()?.storage?.local?.set({ language });
    })();
  };
  return [prefs, changeLanguage];
}
