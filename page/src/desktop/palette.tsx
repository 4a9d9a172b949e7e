import type { Target } from '../native';

// Placeholder surface of the quick-insert palette; the palette itself
// replaces these bodies.
export const paletteContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export async function onPaletteOpen(_target: Target | null): Promise<void> {}
export async function openPalette(): Promise<void> {}
export function renderPalette(): void {}
export function closePalette(): void {}
export async function hidePalette(_restore: boolean): Promise<void> {}
export function postSite(_target: { url?: string } | null): void {}
// A "site" answer for the current target with an address.
export function takeSite(_url: string): void {}
export function patchClipboard(): void {}
