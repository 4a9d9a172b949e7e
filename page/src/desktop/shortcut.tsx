// Placeholder surface of the shortcut screen; the screen itself replaces
// these bodies.
export const shortcutContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export async function applyStoredHotkey(): Promise<void> {}
export async function showShortcutScreen(): Promise<void> {}
