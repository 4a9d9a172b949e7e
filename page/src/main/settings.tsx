import { RefreshCw } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import type { ClockStatus } from '../codes/time-sync';
import { PAGE_VERSION } from '../boot';
import { translator } from '../i18n';
import type { UiStyle } from '../theme';
import { buttonClasses } from '../ui/styles';
import { SegmentedControl, SettingsRow, SettingsSection, SettingsToggle, StylePicker } from '../ui/widgets';
import type { SortOrder, UiPreferences } from './list';
import type { ViewMode } from './records';

/** The clock row's hint key and its argument, by precedence. */
export function clockHint(status: ClockStatus | null, rechecking: boolean): { key: string; minutes?: number } {
  if (rechecking) return { key: 'settings.clockChecking' };
  if (!status || status.state === 'unknown') return { key: 'settings.clockUnknown' };
  if (status.state === 'ok') return { key: 'settings.clockOk' };
  const minutes = Math.max(1, Math.round(Math.abs(status.offsetSeconds) / 60));
  return { key: status.corrected ? 'settings.clockOff' : 'settings.clockOffUncorrected', minutes };
}

export interface SettingsActions {
  setStyle: (style: UiStyle) => void;
  setDark: (dark: boolean) => void;
  setViewMode: (mode: ViewMode) => void;
  setSortOrder: (order: SortOrder) => void;
  toggleAvatars: () => void;
  setSuggestions: (on: boolean) => void;
  recheckClock: () => Promise<void>;
}

export function SettingsPage({
  prefs,
  clock,
  actions,
  security,
  backup,
}: {
  prefs: UiPreferences;
  clock: ClockStatus | null;
  actions: SettingsActions;
  /** The password protection card, first on the page. */
  security?: ComponentChildren;
  /** The import and export panel and the automatic copies. */
  backup?: ComponentChildren;
}) {
  const t = translator(prefs.language);
  const [rechecking, setRechecking] = useState(false);
  const hint = clockHint(clock, rechecking);
  const recheck = async () => {
    if (rechecking) return;
    setRechecking(true);
    try {
      await actions.recheckClock();
    } finally {
      setRechecking(false);
    }
  };
  return (
    <div class="px-4 pt-4 pb-6" data-testid="settings-page">
      {security}
      {backup && (
        <SettingsSection title={t('settings.backupRestore')}>
          <div data-testid="settings-backup">{backup}</div>
        </SettingsSection>
      )}
      <SettingsSection title={t('settings.sectionAppearance')}>
        <SettingsRow label={t('settings.style')}>
          <StylePicker
            label={t('settings.style')}
            value={prefs.uiStyle}
            dark={prefs.darkMode}
            labels={{ classic: t('settings.styleClassic'), apple: t('settings.styleApple') }}
            onChange={actions.setStyle}
          />
        </SettingsRow>
        <SettingsRow
          label={t('settings.theme')}
          inline
          control={
            <SegmentedControl
              label={t('settings.theme')}
              options={[
                ['light', t('settings.themeLight')],
                ['dark', t('settings.themeDark')],
              ]}
              value={prefs.darkMode ? 'dark' : 'light'}
              onChange={(v) => actions.setDark(v === 'dark')}
            />
          }
        />
      </SettingsSection>
      <SettingsSection title={t('settings.sectionList')}>
        <SettingsRow
          label={t('settings.viewMode')}
          control={
            <SegmentedControl<ViewMode>
              label={t('settings.viewMode')}
              options={[
                ['normal', t('settings.viewNormal')],
                ['compact', t('settings.viewCompact')],
                ['hidden', t('settings.viewHidden')],
              ]}
              value={prefs.viewMode}
              onChange={actions.setViewMode}
            />
          }
        />
        <SettingsRow
          label={t('settings.sort')}
          hint={t('settings.sortHint')}
          control={
            <SegmentedControl<SortOrder>
              label={t('settings.sort')}
              options={[
                ['manual', t('settings.sortManual')],
                ['service', t('settings.sortService')],
                ['name', t('settings.sortName')],
              ]}
              value={prefs.sortOrder}
              onChange={actions.setSortOrder}
            />
          }
        />
        <SettingsToggle
          label={t('settings.avatars')}
          hint={t('settings.avatarsHint')}
          checked={prefs.showAvatars}
          onChange={actions.toggleAvatars}
        />
      </SettingsSection>
      <SettingsSection title={t('settings.sectionBrowser')}>
        <SettingsToggle
          label={t('settings.suggested')}
          hint={t('settings.suggestedHint')}
          checked={prefs.suggestions}
          onChange={() => actions.setSuggestions(!prefs.suggestions)}
        />
      </SettingsSection>
      <SettingsSection title={t('settings.sectionDiagnostics')}>
        <SettingsRow
          label={t('settings.clock')}
          tone={clock?.state === 'off' ? 'warn' : 'neutral'}
          hint={t(hint.key, hint.minutes)}
          control={
            <button
              type="button"
              class={`${buttonClasses.secondary} px-2.5 py-1 text-xs`}
              disabled={rechecking}
              onClick={() => void recheck()}
            >
              <RefreshCw size={13} class={rechecking ? 'motion-safe:animate-spin' : ''} aria-hidden="true" />
              {t('settings.clockRecheck')}
            </button>
          }
        />
      </SettingsSection>
      <p class="text-center text-xs text-gray-400 dark:text-gray-500" data-testid="version">
        {t('settings.version', PAGE_VERSION)}
      </p>
    </div>
  );
}
