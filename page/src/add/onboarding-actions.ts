import { errorText } from '../shell/guard';
import { showScanner } from '../shell/scanner';
import { toast } from '../ui/feedback';
import type { AddTab } from './AddAccountDialog';
import { openImportFile, openPasteLinks, type Imported } from './import-open';
import type { OnboardingActions } from './onboarding';

// A screen that cannot open says so; the guide itself stays as it was.
function attempt(operation: string, work: () => unknown): void {
  void Promise.resolve()
    .then(work)
    .catch((failure) => {
      console.error(`${operation} failed:`, failure);
      toast('error', errorText(failure));
    });
}

/**
 * The guide's callbacks as the main screen answers them. `importWith`, when
 * given, runs the file and link imports so the screen learns of their result.
 */
export function guideActions(
  openAdd: (tab: AddTab, scanScreen: boolean) => void,
  importWith?: (operation: string, open: () => Promise<Imported>) => void,
): OnboardingActions {
  return {
    onScanScreen: () => openAdd('qr', true),
    onEnterKey: () => openAdd('manual', false),
    onImport: () => (importWith ? importWith('Import', openImportFile) : attempt('Import', openImportFile)),
    onPasteLinks: () =>
      importWith ? importWith('Paste links', openPasteLinks) : attempt('Paste links', openPasteLinks),
    onScanWithCamera: () => attempt('Camera scanner', () => showScanner('camera')),
    onScanWithImage: () => attempt('Image scanner', () => showScanner('image')),
  };
}
