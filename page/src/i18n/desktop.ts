import { loadedTables } from './index';
import { mergeDesktopWording } from './wording';

export {
  DEVICE_UNLOCK_STRINGS,
  DEVICE_UNLOCK_SCREEN_STRINGS,
  REWORDED_STRINGS,
  MOVE_STRINGS,
  SCANNER_STRINGS,
  DESKTOP_STRINGS,
  tableColumn,
  desktopWording,
} from './wording';

/**
 * Merges the desktop wording into every table loaded so far; tables that
 * load later are merged as they arrive. Running it again changes nothing.
 */
export function applyTouchIdStrings(): void {
  for (const [code, table] of loadedTables()) mergeDesktopWording(code, table);
}
