// The list preferences, read from the store and followed live.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { applyDocumentLanguage, currentLanguage, loadLanguage, resolveLanguage } from '../i18n';
import { isDarkMode, normalizeUiStyle, readUiStyleMirror, writeUiStyleMirror } from '../theme';
import { normalizeSortOrder, settingsFromStorageChange, type UiPreferences } from './list';
import { normalizeViewMode } from './records';
import { browserApi, type StorageListener } from '../compat/browser-api';

export const PREF_KEYS = [
  'language',
  'darkMode',
  'uiStyle',
  'viewMode',
  'popupSize',
  'showAvatars',
  'sortOrder',
  'suggestionsEnabled',
];

export const DEFAULT_PREFS: UiPreferences = {
  language: 'en',
  darkMode: false,
  uiStyle: 'classic',
  viewMode: 'normal',
  sortOrder: 'manual',
  showAvatars: false,
  suggestions: true,
  popupSize: 'medium',
};

export function usePreferences() {
  // The mirror until the local area answers: the first frame already has the chosen theme.
  const [prefs, setPrefs] = useState<UiPreferences>(() => {
    const mirror = readUiStyleMirror();
    return { ...DEFAULT_PREFS, language: currentLanguage(), uiStyle: mirror.style, darkMode: mirror.dark };
  });
  const [ready, setReady] = useState(false);
  const apply = useCallback(async (patch: Partial<UiPreferences>) => {
    if (patch.language) {
      if (patch.language !== currentLanguage()) await loadLanguage(patch.language);
      // Always: a language without its table leaves the current one, so the
      // table's language is no guide to what the document shows.
      applyDocumentLanguage(patch.language);
    }
    if (patch.uiStyle !== undefined || patch.darkMode !== undefined) {
      writeUiStyleMirror({ style: patch.uiStyle, dark: patch.darkMode });
    }
    setPrefs((p) => ({ ...p, ...patch }));
  }, []);

  useEffect(() => {
    const onChange: StorageListener = (changes, area) => {
      const patch = settingsFromStorageChange(changes, area);
      if (Object.keys(patch).length > 0) void apply(patch);
    };
    browserApi()!.storage!.onChanged!.addListener(onChange);
    browserApi()!
      .storage!.local!.get(PREF_KEYS)
      .then(
        async (stored) => {
          await apply({
            language: resolveLanguage(stored.language),
            darkMode: isDarkMode(stored.darkMode),
            uiStyle: normalizeUiStyle(stored.uiStyle),
            viewMode: normalizeViewMode(stored.viewMode),
            sortOrder: normalizeSortOrder(stored.sortOrder),
            showAvatars: stored.showAvatars === true,
            suggestions: stored.suggestionsEnabled !== false,
          });
        },
        (error) => console.error('Could not read the settings:', error),
      )
      .finally(() => setReady(true));
    return () => browserApi()!.storage!.onChanged!.removeListener(onChange);
  }, []);

  const store = useCallback(
    (items: Record<string, unknown>, patch: Partial<UiPreferences>, onFail?: () => void) => {
      void apply(patch);
      browserApi()!
        .storage!.local!.set(items)
        .catch((error) => {
          console.error('Could not save the setting:', error);
          onFail?.();
        });
    },
    [apply],
  );
  return { prefs, ready, apply, store };
}
