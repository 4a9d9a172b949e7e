export const UI_STYLES = ['classic', 'apple'] as const;
export type UiStyle = (typeof UI_STYLES)[number];

export interface ThemeChoice {
  style: UiStyle;
  dark: boolean;
}

export function normalizeUiStyle(value: unknown): UiStyle {
  return (UI_STYLES as readonly unknown[]).includes(value) ? (value as UiStyle) : 'classic';
}

/** Only the boolean true is dark; the local area is the truth. */
export function isDarkMode(value: unknown): boolean {
  return value === true;
}

export function themeClassName({ style, dark }: ThemeChoice): string {
  return `theme-${style}${dark ? ' dark' : ''}`;
}

// The web storage mirror lets a screen paint the right theme before the
// local area has answered.
export function readUiStyleMirror(): ThemeChoice {
  try {
    return {
      style: normalizeUiStyle(localStorage.getItem('uiStyle')),
      dark: localStorage.getItem('darkModeMirror') === '1',
    };
  } catch {
    return { style: 'classic', dark: false };
  }
}

/**
 * Puts the mirrored theme on the document before anything is drawn, so that
 * a dark or "apple" start never shows a light classic frame first.
 */
export function applyUiStyleMirror(doc: Document = document): ThemeChoice {
  const choice = readUiStyleMirror();
  doc.documentElement.classList.toggle('dark', choice.dark);
  return choice;
}

export function writeUiStyleMirror(choice: Partial<ThemeChoice>): void {
  try {
    if (choice.style !== undefined) localStorage.setItem('uiStyle', choice.style);
    if (choice.dark !== undefined) localStorage.setItem('darkModeMirror', choice.dark ? '1' : '0');
  } catch {
    // A mirror that cannot be written only costs a flash of the default theme.
  }
}

/** The theme classes of the main screen, for screens laid over it. */
export function currentThemeClass(): string {
  if (typeof document === 'undefined') return '';
  const top = document.getElementById('root')?.firstElementChild;
  if (!top) return '';
  return [...top.classList].filter((c) => c === 'dark' || c.startsWith('theme-')).join(' ');
}
