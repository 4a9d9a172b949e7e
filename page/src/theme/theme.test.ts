import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import {
  applyUiStyleMirror,
  currentThemeClass,
  isDarkMode,
  normalizeUiStyle,
  readUiStyleMirror,
  themeClassName,
  UI_STYLES,
  writeUiStyleMirror,
} from './index';

const css = readFileSync(`${__dirname}/style.css`, 'utf8');

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('theme choice', () => {
  it.each([
    [{ style: 'classic', dark: false }, 'theme-classic'],
    [{ style: 'classic', dark: true }, 'theme-classic dark'],
    [{ style: 'apple', dark: false }, 'theme-apple'],
    [{ style: 'apple', dark: true }, 'theme-apple dark'],
  ] as const)('%j gives %j', (pair, text) => {
    expect(themeClassName(pair)).toBe(text);
  });

  it.each([
    ['apple', 'apple'],
    ['classic', 'classic'],
    ['Apple', 'classic'],
    ['modern', 'classic'],
    [undefined, 'classic'],
    [1, 'classic'],
  ])('style %j is %s', (value, style) => {
    expect(normalizeUiStyle(value)).toBe(style);
  });

  it('is dark only for the boolean true', () => {
    expect([true, 'true', 1, null, undefined, false].map(isDarkMode)).toEqual([
      true,
      false,
      false,
      false,
      false,
      false,
    ]);
    expect(UI_STYLES).toEqual(['classic', 'apple']);
  });
});

describe('web storage mirror', () => {
  it('reads classic and light when nothing is stored', () => {
    expect(readUiStyleMirror()).toEqual({ style: 'classic', dark: false });
    localStorage.setItem('uiStyle', 'neon');
    localStorage.setItem('darkModeMirror', 'true');
    expect(readUiStyleMirror()).toEqual({ style: 'classic', dark: false });
  });

  it('writes what is given and reads it back', () => {
    writeUiStyleMirror({ style: 'apple', dark: true });
    expect([localStorage.getItem('uiStyle'), localStorage.getItem('darkModeMirror')]).toEqual(['apple', '1']);
    expect(readUiStyleMirror()).toEqual({ style: 'apple', dark: true });
    writeUiStyleMirror({ dark: false });
    expect([localStorage.getItem('uiStyle'), localStorage.getItem('darkModeMirror')]).toEqual(['apple', '0']);
    writeUiStyleMirror({ style: 'classic' });
    expect(readUiStyleMirror()).toEqual({ style: 'classic', dark: false });
  });

  it('falls back quietly when web storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readUiStyleMirror()).toEqual({ style: 'classic', dark: false });
    expect(() => writeUiStyleMirror({ style: 'apple', dark: true })).not.toThrow();
  });
});

describe('the mirror at page boot', () => {
  it('darkens the document before the first paint when the mirror says dark', () => {
    writeUiStyleMirror({ style: 'apple', dark: true });
    expect(applyUiStyleMirror()).toEqual({ style: 'apple', dark: true });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    writeUiStyleMirror({ dark: false });
    applyUiStyleMirror();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });

  it('the page entry applies it first', () => {
    const entry = readFileSync(`${__dirname}/../window.ts`, 'utf8');
    const body = entry.slice(entry.lastIndexOf('import '));
    expect(body.indexOf('applyUiStyleMirror();')).toBeGreaterThan(0);
    expect(body.indexOf('applyUiStyleMirror();')).toBeLessThan(body.indexOf('void boot('));
  });
});

describe('currentThemeClass', () => {
  it('copies the theme classes of the main screen', () => {
    document.body.innerHTML =
      '<div id="root"><div class="flex theme-apple h-full dark"></div><div class="theme-classic"></div></div>';
    expect(currentThemeClass()).toBe('theme-apple dark');
  });

  it('is empty without a main screen', () => {
    expect(currentThemeClass()).toBe('');
    document.body.innerHTML = '<div id="root"></div>';
    expect(currentThemeClass()).toBe('');
    document.body.innerHTML = '<div id="root"><div class="flex"></div></div>';
    expect(currentThemeClass()).toBe('');
  });
});

// The style sheet's token blocks, read back as {token: value}.
function block(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries(
    [...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].replace(/\s+/g, ' ')]),
  );
}

describe('style sheet', () => {
  it('gives each style its tokens, and the dark Modern style its changes', () => {
    const classic = block(':root,\n.theme-classic');
    const apple = block('.theme-apple');
    const appleDark = block('.theme-apple.dark');
    expect(Object.keys(classic).length).toBe(44);
    expect(Object.keys(apple)).toEqual(Object.keys(classic));
    expect(classic['gray-900']).toBe('17 24 39');
    expect(classic['dark-900']).toBe('15 23 42');
    expect(classic['accent-600']).toBe('26 115 232');
    expect(classic['switch-on']).toBe('26 115 232');
    expect(classic['radius-xl']).toBe('.75rem');
    expect(apple['gray-50']).toBe('242 242 247');
    expect(apple['neutral-900']).toBe('28 28 30');
    expect(apple['switch-on']).toBe('52 199 89');
    expect(apple['radius']).toBe('.375rem');
    // The system face first and the generic one last; between them no Mac or
    // Windows face: one that is never installed costs a font lookup per
    // text style at start.
    for (const stack of [classic['font-sans'], apple['font-sans']]) {
      expect(stack).toMatch(/^system-ui, .*sans-serif$/);
      for (const foreign of ['-apple-system', 'BlinkMacSystemFont', 'SF Pro', 'Helvetica Neue', 'Segoe UI']) {
        expect(stack).not.toContain(foreign);
      }
    }
    expect(appleDark).toEqual({
      'gray-400': '174 174 178',
      'gray-500': '142 142 147',
      'gray-600': '108 108 112',
      'neutral-400': '174 174 178',
      'neutral-500': '142 142 147',
      'neutral-600': '108 108 112',
      'accent-500': '10 132 255',
      'switch-on': '48 209 88',
    });
  });

  it('maps the colour names to the tokens', () => {
    for (const name of ['gray-50', 'neutral-950', 'dark-900', 'accent-50', 'accent-700', 'switch-on']) {
      expect(css).toContain(`--color-${name}: rgb(var(--${name}));`);
    }
  });

  it('animates only without a reduced-motion preference', () => {
    const media = css.indexOf('@media (prefers-reduced-motion: no-preference) {');
    expect(media).toBeGreaterThan(0);
    const end = css.indexOf('\n}\n', media);
    for (const name of [
      'anim-backdrop',
      'anim-pop',
      'anim-sheet',
      'anim-menu',
      'anim-menu-up',
      'anim-rise',
      'anim-check',
    ]) {
      const uses = [...css.matchAll(new RegExp(`\\.${name}\\b(?!-)`, 'g'))].map((m) => m.index ?? 0);
      expect(uses.length, name).toBe(1);
      expect(uses[0] > media && uses[0] < end, name).toBe(true);
    }
  });

  it('draws codes in a monospaced face this desktop has, ahead of the Courier fallback', () => {
    const mono = css.match(/--font-mono:\s*([^;]+);/)?.[1].replace(/\s+/g, ' ') ?? '';
    const faces = mono.split(',').map((f) => f.trim().replace(/"/g, ''));
    expect(faces.slice(0, 4)).toEqual(['DejaVu Sans Mono', 'Noto Sans Mono', 'Liberation Mono', 'Ubuntu Mono']);
    expect(faces.indexOf('Courier New')).toBeGreaterThan(3);
    expect(faces.at(-1)).toBe('monospace');
  });

  it('keeps figures left to right inside a right-to-left page', () => {
    expect(block('.ltr-isolate')).toEqual({});
    const rule = css.slice(css.indexOf('.ltr-isolate {'), css.indexOf('}', css.indexOf('.ltr-isolate {')));
    expect(rule).toContain('direction: ltr;');
    expect(rule).toContain('unicode-bidi: isolate;');
  });

  it('lets form controls follow the dark theme', () => {
    expect(css).toMatch(/\n\.dark \{\n {2}color-scheme: dark;\n\}/);
    const select = css.slice(css.indexOf('\nselect {'), css.indexOf('}', css.indexOf('\nselect {')));
    expect(select).toContain('appearance: none;');
    expect(select).toContain('padding-inline-end:');
  });
});

// A shade the theme does not define makes no CSS at all: the element is
// drawn without that colour and nothing says so.
describe('the palettes the theme defines', () => {
  const defined = new Set([...css.matchAll(/--color-([a-z]+-\d+):/g)].map((m) => m[1]));
  const sources = Object.entries(
    import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], {
      eager: true,
      query: '?raw',
      import: 'default',
    }),
  );

  it('cover every shade of them the page uses', () => {
    const own = [...new Set([...defined].map((name) => name.replace(/-\d+$/, '')))];
    const use = new RegExp(`[a-z]-(${own.join('|')})-(\\d+)\\b`, 'g');
    const missing = sources.flatMap(([path, text]) =>
      [...text.matchAll(use)].filter((m) => !defined.has(`${m[1]}-${m[2]}`)).map((m) => `${path}: ${m[0]}`),
    );
    expect(own).toEqual(expect.arrayContaining(['accent', 'dark']));
    expect(missing).toEqual([]);
  });
});
