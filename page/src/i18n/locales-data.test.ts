import { describe, expect, it } from 'vitest';
import { argumentNumbers, type MessageTable } from './table';
import { formatMessage, parsePluralBlocks } from './format';
import {
  DESKTOP_STRINGS,
  MAC_STRINGS,
  MOVE_STRINGS,
  SCANNER_STRINGS,
  TOUCH_ID_SCREEN_STRINGS,
  TOUCH_ID_STRINGS,
  type ColumnTable,
  type LanguageWording,
} from './wording';
import en from './locales/en';

// The tables of the languages below, where present, are checked against English: same
// keys in the same order, the same arguments, readable plural blocks with the
// language's own categories, nothing empty and nothing left in English.

const pathCode = (path: string, pattern: RegExp): string => path.replace(pattern, '$1');

// The languages whose tables these checks cover.
const CHECKED = new Set(['ru', 'uk', 'ja', 'zh', 'ko', 'ar', 'vi', 'th', 'hi']);

const LOCALES: [string, MessageTable][] = Object.entries(
  import.meta.glob<{ default: MessageTable }>(['./locales/*.ts', '!./locales/en.ts'], { eager: true }),
)
  .map(([path, mod]): [string, MessageTable] => [pathCode(path, /^.*\/([^/]+)\.ts$/), mod.default])
  .filter(([code]) => CHECKED.has(code));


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

const DESKTOP: [string, MessageTable][] = Object.entries(
  import.meta.glob<{ default: LanguageWording }>('./wording/*.ts', { eager: true }),
)
  .map(([path, mod]): [string, MessageTable] => [pathCode(path, /^.*\/([^/]+)\.ts$/), flatWording(mod.default)])
  .filter(([code]) => CHECKED.has(code));

const column = (table: ColumnTable): [string, string][] =>
  table.keys.map((key, i) => [key, table.en?.[i] ?? '']);

// The desktop's English wording, in the order the desktop tables list it.
const DESKTOP_ENGLISH: [string, string][] = [
  ...column(MAC_STRINGS),
  ...column(MOVE_STRINGS),
  ...column(SCANNER_STRINGS),
  ...column(DESKTOP_STRINGS),
  ...Object.entries(TOUCH_ID_STRINGS.en ?? {}),
  ...Object.entries(TOUCH_ID_SCREEN_STRINGS.en ?? {}),
];

// Texts that may stay exactly as in English: brand and technical words.
const SAME_AS_ENGLISH = new Set([
  'FAQ', 'OK', 'Steam Guard', 'Standard (TOTP)', 'Velotide', 'Touch ID', 'TOTP', 'QR', 'Google',
]);

// Names and keys that stay as they are in every language.
const KEPT_AS_IS = [
  'Velotide', 'Google Authenticator', 'Steam Guard', 'Steam Desktop Authenticator', 'Alibaba Cloud',
  'Zoom', 'Teams', '2FAS', 'Aegis', 'Proton', 'Bitwarden', 'FreeOTP', 'GitHub', 'Chrome', 'Brave',
  'Edge', 'Vivaldi', 'macOS', 'Base32', 'HOTP', 'TOTP', 'CXF', 'otpauth://', 'Ctrl+V', '⌘V', 'Esc',
  'Backspace', 'PNG', 'JPG', '.maFile', 'you@example.com',
];

// Every translated text is written at least partly in the language's own script.
const SCRIPTS: Record<string, RegExp> = {
  ru: /\p{Script=Cyrillic}/u,
  uk: /\p{Script=Cyrillic}/u,
  ar: /\p{Script=Arabic}/u,
  hi: /\p{Script=Devanagari}/u,
  th: /\p{Script=Thai}/u,
  ko: /\p{Script=Hangul}/u,
  ja: /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
  zh: /\p{Script=Han}/u,
};

// Placeholders that the lookup leaves alone and the host fills.
const namedPlaceholders = (text: string): string[] => [...text.matchAll(/\{[a-z]+\}/g)].map((m) => m[0]).sort();

function problemsOf(code: string, table: MessageTable, english: [string, string][]): string[] {
  const problems: string[] = [];
  const keys = english.map(([k]) => k);
  const have = Object.keys(table);
  if (have.join('\n') !== keys.join('\n')) {
    const want = new Set(keys);
    for (const k of keys) if (!Object.hasOwn(table, k)) problems.push(`missing ${k}`);
    for (const k of have) if (!want.has(k)) problems.push(`extra ${k}`);
    if (problems.length === 0) problems.push('keys out of order');
  }
  const categories = new Set<string>(new Intl.PluralRules(code).resolvedOptions().pluralCategories);
  const plain = categories.size === 1;
  for (const [key, source] of english) {
    const text = table[key];
    if (typeof text !== 'string') continue;
    if (text.trim() === '') {
      problems.push(`empty ${key}`);
      continue;
    }
    if (text === source && !SAME_AS_ENGLISH.has(text)) problems.push(`left in English: ${key}`);
    const script = SCRIPTS[code];
    if (script && !SAME_AS_ENGLISH.has(text) && !script.test(text)) problems.push(`not in ${code}'s script: ${key}`);
    const mine = argumentNumbers(text).join(',');
    const theirs = argumentNumbers(source).join(',');
    if (mine !== theirs) problems.push(`arguments of ${key}: {${mine}} where English has {${theirs}}`);
    if (namedPlaceholders(text).join() !== namedPlaceholders(source).join()) problems.push(`named placeholders of ${key}`);
    if (text.split('\n').length !== source.split('\n').length) problems.push(`line breaks of ${key}`);
    for (const name of KEPT_AS_IS) {
      if (source.includes(name) && !text.includes(name)) problems.push(`${key} lost "${name}"`);
    }
    let blocks: ReturnType<typeof parsePluralBlocks> = [];
    try {
      blocks = parsePluralBlocks(text);
    } catch (err) {
      problems.push(`plural block of ${key}: ${(err as Error).message}`);
      continue;
    }
    if (plain && blocks.length > 0) problems.push(`plural block in a language without plural forms: ${key}`);
    for (const block of blocks) {
      for (const form of Object.keys(block.forms)) {
        if (!categories.has(form)) problems.push(`category ${form} of ${key} is not one of ${code}'s`);
      }
      for (const category of categories) {
        if (block.forms[category as keyof typeof block.forms] === undefined) {
          problems.push(`category ${category} missing in ${key}`);
        }
      }
    }
    // A leftover brace or "#" outside a block shows up raw on the screen.
    const filled = formatMessage(text, code, [3, 4, 5]);
    if (/\{\d+(,|\})/.test(filled)) problems.push(`unfilled argument in ${key}: ${filled}`);
  }
  return problems;
}

describe('translated locale tables', () => {
  it('has English to measure against', () => {
    expect(Object.keys(en)).toHaveLength(533);
    expect(DESKTOP_ENGLISH).toHaveLength(118);
  });

  it.each(LOCALES)('%s matches the English table', (code, table) => {
    expect(problemsOf(code, table, Object.entries(en))).toEqual([]);
    expect(table['app.title']).toBe('Velotide');
  });

  it.each(DESKTOP)('%s matches the desktop wording', (code, table) => {
    expect(problemsOf(code, table, DESKTOP_ENGLISH)).toEqual([]);
    expect(table['desktop.update.body']).toContain('{version}');
  });

  it('every desktop table comes with its locale table', () => {
    const locales = new Set(LOCALES.map(([code]) => code));
    for (const [code] of DESKTOP) expect(locales.has(code), code).toBe(true);
  });

  it('the example address is the same as in English', () => {
    const address = en['addAccount.accountNamePlaceholder'].replace(/^.*?(\S+@\S+)$/, '$1');
    for (const [code, table] of LOCALES) {
      expect(table['addAccount.accountNamePlaceholder'], code).toContain(address);
    }
  });
});

describe('plural categories', () => {
  it.each([
    ['ru', 1, 'one'], ['ru', 3, 'few'], ['ru', 5, 'many'], ['ru', 21, 'one'],
    ['uk', 2, 'few'], ['uk', 11, 'many'],
    ['ar', 0, 'zero'], ['ar', 2, 'two'], ['ar', 3, 'few'], ['ar', 11, 'many'], ['ar', 100, 'other'],
    ['hi', 0, 'one'], ['hi', 2, 'other'],
  ])('%s %d is %s', (code, n, category) => {
    expect(new Intl.PluralRules(code).select(n)).toBe(category);
  });
});
