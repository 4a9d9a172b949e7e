// The embedded QR scanner, and the screen scan started from the tray.
import { render } from 'preact';
import { native } from '../native';
import { toast } from '../ui/feedback';
import { guarded } from './guard';

export const scannerContainer: HTMLElement | null =
  typeof document === 'undefined' ? null : document.createElement('div');

const LAYER_STYLE = 'position:fixed;inset:0;z-index:2147483000;overflow-y:auto;';

export async function showScanner(mode: 'camera' | 'image'): Promise<void> {
  const container = scannerContainer;
  if (!container) return;
  const { ScannerScreen } = await import('../scan/ScannerScreen');
  // A fresh scanner every time, whatever was shown before.
  render(
    <div style={LAYER_STYLE} data-testid="scanner-layer" key={Date.now()}>
      <ScannerScreen embedded={{ mode: mode === 'image' ? 'image' : undefined, onClose: closeScanner }} />
    </div>,
    container,
  );
}

/** Unmounting the scanner turns the camera off. */
export function closeScanner(): void {
  if (scannerContainer) render(null, scannerContainer);
}

export async function scanScreen(): Promise<void> {
  await guarded('scan', async () => {
    const texts = await native.scanScreen();
    const { importScannedTexts } = await import('../scan/import-texts');
    const answer = await importScannedTexts(Array.isArray(texts) ? texts : []);
    toast(answer.ok ? (answer.kind === 'info' ? 'info' : 'success') : 'error', answer.message);
  });
}
