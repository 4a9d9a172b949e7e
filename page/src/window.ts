import './theme/style.css';
import { boot } from './boot';
import { setSyncPreference } from './accounts/store';
import { registerBackupReader } from './backup/register';
import { registerVault } from './vault/register';
import { registerImportReaders } from './import/register';

registerVault();
registerImportReaders();
registerBackupReader();

void boot({
  loadDesktop: () => import('./desktop/shell'),
  setSyncPreference,
  applyTouchIdStrings: async () => (await import('./i18n/desktop')).applyTouchIdStrings(),
  loadApp: () => import('./app'),
});
