import './theme/style.css';
import { boot } from './boot';
import { setSyncPreference } from './accounts/store';
import { registerVault } from './vault/register';
import { registerImportReaders } from './import/register';

registerVault();
registerImportReaders();

void boot({
  loadDesktop: () => import('./desktop/shell'),
  setSyncPreference,
  applyTouchIdStrings: async () => (await import('./i18n/desktop')).applyTouchIdStrings(),
  loadApp: () => import('./app'),
});
