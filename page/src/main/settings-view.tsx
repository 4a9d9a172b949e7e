// The settings as the main screen shows them: the page of settings with the
// vault's section and the backups' panels, and the footer.
import type { ComponentProps } from 'preact';
import type { UiStyle } from '../theme';
import { toast } from '../ui/feedback';
import { setSuggestionsEnabled } from '../palette/suggest';
import { ImportExportPanel } from '../backup/export';
import { RestoreList } from '../backup/restore';
import type { SnapshotSummary } from '../backup/snapshots';
import { CloudBackupSection } from '../cloud/screens/CloudBackupSection';
import { AppFooter } from '../ui/widgets';
import type { useVaultStatus } from '../vault/ui/status';
import { VaultSettingsSection } from '../vault/ui/VaultSettingsSection';
import type { SortOrder } from './list';
import type { ViewMode } from './records';
import { SettingsPage } from './settings';
import type { useClock } from './use-clock';
import type { usePreferences } from './use-preferences';

type Preferences = ReturnType<typeof usePreferences>;

export function MainSettings({
  prefs,
  store,
  apply,
  clock,
  vault,
  onSetUpVault,
  onVaultChanged,
  onImportComplete,
  onExportComplete,
  backups,
  onRestored,
  t,
}: {
  prefs: Preferences['prefs'];
  store: Preferences['store'];
  apply: Preferences['apply'];
  clock: ReturnType<typeof useClock>;
  vault: ReturnType<typeof useVaultStatus>;
  onSetUpVault: () => void;
  onVaultChanged: () => void;
  onImportComplete: () => void;
  onExportComplete: ComponentProps<typeof ImportExportPanel>['onExportComplete'];
  backups: SnapshotSummary[];
  onRestored: () => void;
  t: (key: string, ...args: unknown[]) => string;
}) {
  return (
    <>
      <SettingsPage
        prefs={prefs}
        clock={clock.status}
        security={
          <VaultSettingsSection
            language={prefs.language}
            enabled={vault.enabled === true}
            autoLockMinutes={vault.autoLockMinutes}
            onEnableClick={onSetUpVault}
            onChanged={onVaultChanged}
            onLock={() => void vault.lock()}
            onAutoLockChange={(minutes) =>
              void vault.setAutoLockMinutes(minutes).catch(() => toast('error', t('settings.saveFailed')))
            }
          />
        }
        actions={{
          setStyle: (style: UiStyle) => store({ uiStyle: style }, { uiStyle: style }),
          setDark: (dark) => store({ darkMode: dark }, { darkMode: dark }),
          setViewMode: (mode: ViewMode) => store({ viewMode: mode }, { viewMode: mode }),
          setSortOrder: (order: SortOrder) => store({ sortOrder: order }, { sortOrder: order }),
          toggleAvatars: () => store({ showAvatars: !prefs.showAvatars }, { showAvatars: !prefs.showAvatars }),
          setSuggestions: (on: boolean) => {
            void apply({ suggestions: on });
            setSuggestionsEnabled(on).catch((error) => {
              console.error('Could not change the suggestions setting:', error);
              void apply({ suggestions: !on });
              toast('error', t('settings.saveFailed'));
            });
          },
          recheckClock: clock.recheck,
        }}
        backup={
          <>
            <ImportExportPanel
              language={prefs.language}
              onImportComplete={onImportComplete}
              onExportComplete={onExportComplete}
            />
            <RestoreList backups={backups} language={prefs.language} onRestored={onRestored} />
            <CloudBackupSection language={prefs.language} onRestored={onRestored} />
          </>
        }
      />
      <div class="mt-auto">
        <AppFooter
          language={prefs.language}
          onLanguageChange={(code) => store({ language: code }, { language: code })}
        />
      </div>
    </>
  );
}
