import './theme/style.css';
import { applyUiStyleMirror } from './theme';
import { boot } from './boot';
import { setSyncPreference } from './accounts/store';
import { registerBackupReader } from './backup/register';
import { registerVault } from './vault/register';
import { registerImportReaders } from './import/register';

applyUiStyleMirror();
registerVault();
registerImportReaders();
registerBackupReader();

void boot({
  loadDesktop: () => import('./desktop/shell'),
  setSyncPreference,
  applyTouchIdStrings: async () => (await import('./i18n/desktop')).applyTouchIdStrings(),
  loadApp: () => import('./app'),
});
