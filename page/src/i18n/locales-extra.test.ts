import { describe, expect, it } from 'vitest';
import { parsePluralBlocks, formatMessage } from './format';
import {
  DESKTOP_STRINGS,
  MAC_STRINGS,
  MOVE_STRINGS,
  SCANNER_STRINGS,
  TOUCH_ID_SCREEN_STRINGS,
  TOUCH_ID_STRINGS,
  tableColumn,
  type LanguageWording,
} from './wording';
import en from './locales/en';

type Table = Record<string, string>;

const LANGS = ['hi', 'th', 'vi'];

const byCode = (modules: Record<string, Table>): Record<string, Table> =>
  Object.fromEntries(
    Object.entries(modules).map(([path, table]) => [path.replace(/^.*\/(?:desktop-)?([^/]+)\.ts$/, '$1'), table]),
  );

const LOCALES = byCode(
  import.meta.glob<Table>('./locales/{hi,th,vi}.ts', { eager: true, import: 'default' }),
);

// A language's desktop wording as one key-to-text table, in the tables' order.
const flatWording = (w: LanguageWording): Record<string, string> => {
  const out: Record<string, string> = {};
  for (const [name, table] of [
    ['MAC_STRINGS', MAC_STRINGS],
    ['MOVE_STRINGS', MOVE_STRINGS],
    ['SCANNER_STRINGS', SCANNER_STRINGS],
    ['DESKTOP_STRINGS', DESKTOP_STRINGS],
  ] as const) table.keys.forEach((key, i) => (out[key] = w[name][i]));
  Object.assign(out, w.TOUCH_ID_STRINGS, w.TOUCH_ID_SCREEN_STRINGS);
  return out;
};

const DESKTOP = Object.fromEntries(
  Object.entries(byCode(import.meta.glob<Table>('./wording/{hi,th,vi}.ts', { eager: true, import: 'default' }))).map(
    ([code, w]) => [code, flatWording(w as unknown as LanguageWording)],
  ),
);

// The desktop wording's English column, in the order a desktop file lists it.
const DESKTOP_EN: Table = {
  ...tableColumn(MAC_STRINGS, 'en'),
  ...tableColumn(MOVE_STRINGS, 'en'),
  ...tableColumn(SCANNER_STRINGS, 'en'),
  ...tableColumn(DESKTOP_STRINGS, 'en'),
  ...TOUCH_ID_STRINGS.en,
  ...TOUCH_ID_SCREEN_STRINGS.en,
};
const DESKTOP_ORDER = [
  ...MAC_STRINGS.keys,
  ...MOVE_STRINGS.keys,
  ...SCANNER_STRINGS.keys,
  ...DESKTOP_STRINGS.keys,
  ...Object.keys(TOUCH_ID_STRINGS.en ?? {}),
  ...Object.keys(TOUCH_ID_SCREEN_STRINGS.en ?? {}),
];

// Texts that may read the same as English: names and technical words.
const SAME_AS_ENGLISH = new Set(['FAQ', 'OK', 'Steam Guard', 'Standard (TOTP)', 'Velotide', 'Touch ID', 'TOTP']);

// Placeholders a text must keep: "{n}" (plain or as a plural block's argument) and named ones.
function placeholders(text: string): string[] {
  const found = new Set<string>();
  for (const m of text.matchAll(/\{(\d+)(?:\}|,\s*plural,)/g)) found.add(`{${m[1]}}`);
  for (const m of text.matchAll(/\{([A-Za-z]+)\}/g)) found.add(`{${m[1]}}`);
  return [...found].sort();
}

/** What is wrong with one translated text measured against its English text. */
function textProblems(lang: string, key: string, text: unknown, english: string): string[] {
  if (typeof text !== 'string' || text.trim() === '') return [`${key}: empty`];
  const problems: string[] = [];
  if (text === english && !SAME_AS_ENGLISH.has(text)) problems.push(`${key}: same as English`);
  const want = placeholders(english).join(' ');
  const have = placeholders(text).join(' ');
  if (want !== have) problems.push(`${key}: placeholders ${have} where English has ${want}`);
  const breaks = (s: string) => s.split('\n').length - 1;
  if (breaks(text) !== breaks(english)) problems.push(`${key}: ${breaks(text)} line breaks where English has ${breaks(english)}`);
  if (english.includes('Velotide') && !text.includes('Velotide')) problems.push(`${key}: the app's name is missing`);
  let blocks;
  try {
    blocks = parsePluralBlocks(text);
  } catch (err) {
    return [...problems, `${key}: ${(err as Error).message}`];
  }
  const categories = new Intl.PluralRules(lang).resolvedOptions().pluralCategories as string[];
  if (categories.length === 1 && blocks.length > 0) problems.push(`${key}: plural block in a language without plural forms`);
  for (const block of blocks) {
    for (const [category, body] of Object.entries(block.forms)) {
      if (!categories.includes(category)) problems.push(`${key}: category ${category} is not one of ${lang}`);
      if (!body?.includes('#')) problems.push(`${key}: the ${category} form does not show the number`);
    }
  }
  return problems;
}

function tableProblems(lang: string, table: Table, order: readonly string[], english: Table): string[] {
  const keys = Object.keys(table);
  const problems: string[] = [];
  if (keys.join('\n') !== order.join('\n')) {
    const want = new Set(order);
    const have = new Set(keys);
    for (const k of order) if (!have.has(k)) problems.push(`missing ${k}`);
    for (const k of keys) if (!want.has(k)) problems.push(`extra ${k}`);
    if (problems.length === 0) problems.push('keys out of order');
  }
  for (const k of keys) if (Object.hasOwn(english, k)) problems.push(...textProblems(lang, k, table[k], english[k]));
  return problems;
}

describe('the check of a translated text', () => {
  it('notices each kind of fault', () => {
    expect(textProblems('vi', 'k', '', 'x')).toEqual(['k: empty']);
    expect(textProblems('vi', 'k', 'Settings', 'Settings')).toEqual(['k: same as English']);
    expect(textProblems('vi', 'k', 'OK', 'OK')).toEqual([]);
    expect(textProblems('vi', 'k', 'Máy ảnh', 'Camera {0}')).toEqual(['k: placeholders  where English has {0}']);
    expect(textProblems('vi', 'k', 'Phiên bản {0}', 'Version {version}')).toEqual([
      'k: placeholders {0} where English has {version}',
    ]);
    expect(textProblems('th', 'k', 'a b', 'a\nb')).toEqual(['k: 0 line breaks where English has 1']);
    expect(textProblems('th', 'k', 'เปิดแอป', 'Open Velotide')).toEqual(["k: the app's name is missing"]);
    expect(textProblems('th', 'k', '{0, plural, other {# บัญชี}}', '{0, plural, one {# account} other {# accounts}}')).toEqual([
      'k: plural block in a language without plural forms',
    ]);
    expect(textProblems('hi', 'k', '{0, plural, one {# खाता} few {# खाते} other {# खाते}}', '{0, plural, one {# a} other {# b}}')).toEqual([
      'k: category few is not one of hi',
    ]);
    expect(textProblems('hi', 'k', '{0, plural, one {एक खाता} other {# खाते}}', '{0, plural, one {# a} other {# b}}')).toEqual([
      'k: the one form does not show the number',
    ]);
    expect(textProblems('hi', 'k', '{0, plural, one {# खाता}}', '{0, plural, one {# a} other {# b}}')).toEqual([
      'k: A plural block needs an "other" form',
    ]);
  });

  it('lists missing, extra and misordered keys', () => {
    const english = { a: 'A', b: 'B' };
    expect(tableProblems('vi', { a: 'x' }, ['a', 'b'], english)).toEqual(['missing b']);
    expect(tableProblems('vi', { a: 'x', b: 'y', c: 'z' }, ['a', 'b'], english)).toEqual(['extra c']);
    expect(tableProblems('vi', { b: 'y', a: 'x' }, ['a', 'b'], english)).toEqual(['keys out of order']);
  });
});

describe.each(LANGS.filter((l) => LOCALES[l]))('the %s locale table', (lang) => {
  const table = LOCALES[lang];

  it('has the keys of English, in order, each translated with its placeholders', () => {
    expect(tableProblems(lang, table, Object.keys(en), en)).toEqual([]);
  });

  it('keeps the names and the example address', () => {
    expect(table['app.title']).toBe('Velotide');
    expect(table['addAccount.accountNamePlaceholder']).toContain('you@example.com');
  });

  it('formats every text with numbers, leaving no block or argument behind', () => {
    for (const [key, text] of Object.entries(table)) {
      for (const n of [0, 1, 2, 5, 21]) {
        const out = formatMessage(text, lang, [n, n, n]);
        expect(out, key).not.toMatch(/\{\d/);
        if (/\{0[},]/.test(en[key])) expect(out, key).toContain(String(n));
      }
    }
  });
});

describe.each(LANGS.filter((l) => DESKTOP[l]))('the %s desktop wording', (lang) => {
  const table = DESKTOP[lang];

  it('has every desktop key, in order, each translated with its placeholders', () => {
    expect(tableProblems(lang, table, DESKTOP_ORDER, DESKTOP_EN)).toEqual([]);
  });

  it('leaves the named version placeholder for the host', () => {
    expect(formatMessage(table['desktop.update.body'], lang, [])).toContain('{version}');
  });
});
