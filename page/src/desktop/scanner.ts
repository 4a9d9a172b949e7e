// The embedded QR scanner and the screen scan. Neither is part of this build
// yet: opening the scanner shows nothing and no scan runs.
export const scannerContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export async function showScanner(_mode: 'camera' | 'image'): Promise<unknown> {
  return undefined;
}

export function closeScanner(): void {}

export async function scanScreen(): Promise<void> {}
