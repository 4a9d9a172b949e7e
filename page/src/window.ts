import { boot } from './boot';
import { setSyncPreference } from './sync-preference';

void boot({
  loadDesktop: () => import('./desktop/shell'),
  setSyncPreference,
  applyTouchIdStrings: () => undefined,
  loadApp: () => import('./app'),
});
