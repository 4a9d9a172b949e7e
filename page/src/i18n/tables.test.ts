import { describe, expect, it } from 'vitest';
import { TABLE_KEYS } from './keys';
import { DESKTOP_KEYS } from './wording';
import { argumentNumbers, tableProblems, type MessageTable } from './table';
import { formatMessage } from './format';
import en from './locales/en';

const FAMILY_SIZES: Record<string, number> = {
  app: 1,
  header: 3,
  notices: 3,
  search: 2,
  groups: 17,
  menu: 6,
  select: 10,
  accounts: 28,
  scan: 35,
  import: 39,
  held: 3,
  recovery: 5,
  settings: 52,
  addAccount: 56,
  warning: 5,
  delete: 3,
  export: 19,
  review: 2,
  theme: 1,
  update: 30,
  edit: 5,
  backup: 4,
  vault: 74,
  common: 7,
  load: 3,
  onboarding: 21,
  quickFill: 5,
  share: 19,
  restore: 21,
  crash: 4,
  a11y: 2,
  cloud: 50,
};

const SHARED_TEXTS: [string, string][] = [
  ['app.title', 'Velotide'],
  ['header.faq', 'FAQ'],
  ['header.settings', 'Settings'],
  ['header.language', 'Language'],
  ['search.placeholder', 'Search accounts...'],
  ['search.clear', 'Clear search'],
  ['common.cancel', 'Cancel'],
  ['common.ok', 'OK'],
  ['common.confirm', 'Confirm'],
  ['common.back', 'Back'],
  ['common.support', 'Help & support'],
  ['common.undo', 'Undo'],
  ['common.close', 'Close'],
  ['a11y.showPassword', 'Show password'],
  ['a11y.showKey', 'Show secret key'],
  ['theme.toggle', 'Toggle theme'],
  ['settings.sectionSecurity', 'Security'],
  ['settings.sectionList', 'Account list'],
  ['settings.sectionAppearance', 'Appearance'],
  ['settings.sectionDiagnostics', 'Diagnostics'],
  ['settings.style', 'Style'],
  ['settings.styleClassic', 'Classic'],
  ['settings.styleApple', 'Modern'],
  ['settings.theme', 'Theme'],
  ['settings.themeLight', 'Light'],
  ['settings.themeDark', 'Dark'],
  ['settings.version', 'Version {0}'],
  ['scan.cameraN', 'Camera {0}'],
  ['addAccount.codeTypeSteam', 'Steam Guard'],
  ['addAccount.codeTypeTotp', 'Standard (TOTP)'],
  ['restore.ageDays', '{0, plural, one {# day ago} other {# days ago}}'],
  [
    'export.uriSkipped',
    'Saved {0, plural, one {# link} other {# links}}. {1, plural, one {# account was left out — its secret cannot produce a code.} other {# accounts were left out — their secrets cannot produce a code.}}',
  ],
];

// Every language module; each must match the key list and the English texts.
const LOCALES = Object.fromEntries(
  Object.entries(import.meta.glob<MessageTable>('./locales/*.ts', { eager: true, import: 'default' })).map(
    ([path, table]) => [path.replace(/^.*\/([^/]+)\.ts$/, '$1'), table],
  ),
);

describe('the key list', () => {
  it('holds 535 distinct keys in 32 families of the known sizes', () => {
    expect(TABLE_KEYS.length).toBe(535);
    expect(new Set(TABLE_KEYS).size).toBe(535);
    const sizes: Record<string, number> = {};
    for (const key of TABLE_KEYS) {
      const family = key.split('.')[0];
      sizes[family] = (sizes[family] ?? 0) + 1;
    }
    expect(sizes).toEqual(FAMILY_SIZES);
  });

  it('shares no key with the desktop wording', () => {
    expect(DESKTOP_KEYS.filter((k) => TABLE_KEYS.includes(k))).toEqual([]);
  });
});

describe('the locale tables', () => {
  it('include English', () => {
    expect(Object.keys(LOCALES)).toContain('en');
  });

  it.each(Object.keys(LOCALES))('%s has exactly the listed keys, in order, with English arguments', (code) => {
    expect(tableProblems(LOCALES[code], TABLE_KEYS, en)).toEqual([]);
    expect(LOCALES[code]['app.title']).toBe('Velotide');
  });

  it('are measured by a check that notices each kind of fault', () => {
    const copy = (): MessageTable => ({ ...en });
    const missing = copy();
    delete missing['cloud.find'];
    expect(tableProblems(missing, TABLE_KEYS, en)).toEqual(['missing cloud.find']);
    expect(tableProblems({ ...copy(), 'cloud.extra': 'x' }, TABLE_KEYS, en)).toEqual(['extra cloud.extra']);
    const { 'app.title': title, ...rest } = copy();
    expect(tableProblems({ ...rest, 'app.title': title }, TABLE_KEYS, en)).toEqual(['keys out of order']);
    expect(tableProblems({ ...copy(), 'menu.copy': '' }, TABLE_KEYS, en)).toEqual(['empty menu.copy']);
    expect(tableProblems({ ...copy(), 'scan.cameraN': 'Kamera {1}' }, TABLE_KEYS, en)).toEqual([
      'arguments of scan.cameraN: {1} where English has {0}',
    ]);
    expect(tableProblems({ ...copy(), 'restore.ageDays': '{0, plural, one {#}}' }, TABLE_KEYS, en)).toEqual([
      'plural block of restore.ageDays: A plural block needs an "other" form',
    ]);
  });

  it('counts arguments in placeholders and plural blocks, not named ones', () => {
    expect(argumentNumbers('{2} {0, plural, one {{1}} other {x}} {version}')).toEqual([0, 1, 2]);
    expect(argumentNumbers('none {x} { 0}')).toEqual([]);
  });
});

describe('the English table', () => {
  it.each(SHARED_TEXTS)('%s reads %j', (key, text) => {
    expect(en[key]).toBe(text);
  });

  it('breaks lines only in the four onboarding step lists', () => {
    const withBreaks = TABLE_KEYS.filter((k) => en[k].includes('\n'));
    expect(withBreaks.sort()).toEqual([
      'onboarding.asked.steps',
      'onboarding.ga.steps',
      'onboarding.move.steps',
      'onboarding.new.steps',
    ]);
    expect(withBreaks.map((k) => en[k].split('\n').length)).toEqual([3, 6, 7, 4]);
  });

  it('gives every message as text with all plural blocks readable', () => {
    for (const key of TABLE_KEYS) {
      expect(formatMessage(en[key], 'en', [1, 2, 3]), key).not.toMatch(/\{\d+, *plural/);
    }
  });
});

// Dotted key literals in page code: a family of the tables (or "desktop"),
// then one to three dotted names; file names are not keys.
const FAMILIES = [...Object.keys(FAMILY_SIZES), 'desktop'];
const KEY_LITERAL = new RegExp(`(['"\`])((?:${FAMILIES.join('|')})(?:\\.[A-Za-z0-9]+){1,3})\\1`, 'g');
const FILE_NAME = /\.(json|html|css|js|ts|tsx|txt|png|svg|xml)$/;

function keyLiterals(source: string): string[] {
  return [...source.matchAll(KEY_LITERAL)].map((m) => m[2]).filter((k) => !FILE_NAME.test(k));
}

describe('keys used by the page', () => {
  const sources = import.meta.glob<string>(['/src/**/*.{ts,tsx}', '!/src/**/*.test.{ts,tsx}', '!/src/i18n/locales/*'], {
    eager: true,
    query: '?raw',
    import: 'default',
  });

  it('are found in code', () => {
    expect(
      keyLiterals(`t('vault.lock.wrong'); x("desktop.ui.scan.none"); "settings.json"; 'vault.strength.' + level`),
    ).toEqual(['vault.lock.wrong', 'desktop.ui.scan.none']);
    expect(Object.keys(sources).length).toBeGreaterThan(5);
  });

  it('all have an English text once the desktop wording is in', () => {
    const known = new Set([...TABLE_KEYS, ...DESKTOP_KEYS]);
    expect(Object.values(sources).flatMap(keyLiterals).length).toBeGreaterThan(600);
    const unknown = Object.entries(sources).flatMap(([path, text]) =>
      keyLiterals(text)
        .filter((k) => !known.has(k))
        .map((k) => `${path}: ${k}`),
    );
    expect(unknown).toEqual([]);
  });
});
