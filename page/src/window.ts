import './theme/style.css';
import { applyUiStyleMirror } from './theme';
import { boot } from './boot';
import { setSyncPreference } from './accounts/store';
import { registerVault } from './vault/register';

applyUiStyleMirror();
registerVault();

void boot({
  loadDesktop: () => import('./shell/shell'),
  setSyncPreference,
  applyTouchIdStrings: async () => (await import('./i18n/desktop')).applyTouchIdStrings(),
  loadApp: () => import('./app'),
});
