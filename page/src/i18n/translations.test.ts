import { beforeAll, describe, expect, it } from 'vitest';
import { TABLE_KEYS } from './keys';
import { parsePluralBlocks } from './format';
import { LOCALE_LOADERS, WORDING_LOADERS } from './loaders';
import type { MessageTable } from './table';
import { DESKTOP_STRINGS, MAC_STRINGS, MOVE_STRINGS, SCANNER_STRINGS, tableColumn, type LanguageWording } from './wording';

type I18n = typeof import('./index');
let i18n: I18n;
let english: MessageTable;
const merged = new Map<string, MessageTable>();

const LANGUAGES = Object.keys(LOCALE_LOADERS).sort();

// Texts that read the same in English and in a translation: names and words
// the tables keep in English everywhere.
const SAME_EVERYWHERE = new Set([
  'Velotide',
  'FAQ',
  'OK',
  'Steam Guard',
  'Standard (TOTP)',
  'Touch ID',
  'Google Authenticator',
  'Chrome',
  'SHA1',
  'SHA256',
  'SHA512',
  'TOTP',
  '2FA',
  '{0} min',
]);

// Keys whose text a language shares with English because the word is its own.
const SAME_IN: Record<string, readonly string[]> = {
  fr: [
    'settings.viewCompact', 'settings.viewNormal', 'settings.version', 'settings.sortService', 'settings.style',
    'settings.sectionBrowser', 'addAccount.issuer', 'share.minutes',
  ],
  es: ['settings.viewNormal', 'settings.sortManual', 'share.minutes'],
  it: ['settings.openInPopup', 'vault.setup.password', 'vault.lock.password', 'vault.passkey.labelDefault', 'share.minutes'],
  pt: ['settings.sortManual', 'share.minutes'],
  nl: [
    'scan.cameraN', 'settings.viewCompact', 'settings.styleApple', 'addAccount.tipLabel', 'vault.prompt.later', 'quickFill.openApp',
    'share.minutes', 'restore.count', 'desktop.ui.password.later', 'desktop.menu.open', 'desktop.update.later', 'desktop.move.count',
  ],
  sv: ['settings.viewNormal', 'settings.version', 'settings.styleApple', 'share.minutes'],
  tr: ['settings.styleApple'],
  id: ['settings.sortManual', 'settings.styleApple'],
  de: ['groups.optional', 'settings.version', 'settings.viewNormal', 'settings.sortName', 'settings.styleApple', 'vault.passkey.labelDefault'],
};

const NAMED = /\{[A-Za-z_]\w*\}/g;

beforeAll(async () => {
  i18n = await import('./index');
  (await import('./desktop')).applyTouchIdStrings();
  english = i18n.ENGLISH;
  for (const code of LANGUAGES) {
    await i18n.loadLanguage(code);
    expect(i18n.currentLanguage(), code).toBe(code);
    merged.set(code, i18n.loadedTables().get(code)!);
  }
});

describe('translations', () => {
  it('come as a table and a desktop wording module per language', () => {
    expect(Object.keys(WORDING_LOADERS).sort()).toEqual(LANGUAGES);
  });

  it.each(LANGUAGES)('%s holds every key of English, in the same order, none empty', (code) => {
    const table = merged.get(code)!;
    expect(Object.keys(english).length).toBe(612);
    expect(Object.keys(table)).toEqual(Object.keys(english));
    expect(Object.entries(table).filter(([, text]) => typeof text !== 'string' || text.trim() === '')).toEqual([]);
    expect(table['app.title']).toBe('Velotide');
  });

  it.each(LANGUAGES)('%s keeps every placeholder of the English text', (code) => {
    const table = merged.get(code)!;
    const wrong = Object.keys(english).filter((key) => {
      const want = new Set([...english[key].matchAll(/\{(\d+)(?:\}|,\s*plural,)/g)].map((m) => m[1]));
      const have = new Set([...table[key].matchAll(/\{(\d+)(?:\}|,\s*plural,)/g)].map((m) => m[1]));
      // Named placeholders are filled by the host; a plural form may read "{word}".
      const named = [...english[key].matchAll(NAMED)].map((m) => m[0]);
      return [...want].sort().join() !== [...have].sort().join() || named.some((n) => !table[key].includes(n));
    });
    expect(wrong).toEqual([]);
  });

  it.each(LANGUAGES)("%s writes plural blocks with exactly the language's categories", (code) => {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories.slice().sort();
    const table = merged.get(code)!;
    const wrong: string[] = [];
    for (const [key, text] of Object.entries(table)) {
      let blocks;
      try {
        blocks = parsePluralBlocks(text);
      } catch (err) {
        wrong.push(`${key}: ${(err as Error).message}`);
        continue;
      }
      for (const block of blocks) {
        // A language with one form writes its numbers plainly.
        if (categories.length === 1) wrong.push(`${key}: plural block in a language without plural forms`);
        else if (Object.keys(block.forms).sort().join() !== categories.join()) {
          wrong.push(`${key}: ${Object.keys(block.forms).join(',')}`);
        }
      }
      // "#" only stands for a number inside a block.
      if (blocks.length === 0 && /#/.test(text) && !/#/.test(english[key])) wrong.push(`${key}: stray #`);
    }
    expect(wrong).toEqual([]);
  });

  it.each(LANGUAGES)('%s leaves no English text untranslated', (code) => {
    const table = merged.get(code)!;
    const allowed = new Set(SAME_IN[code] ?? []);
    const left = Object.keys(english).filter(
      (key) => table[key] === english[key] && !SAME_EVERYWHERE.has(english[key]) && !allowed.has(key),
    );
    expect(left).toEqual([]);
  });

  it.each(LANGUAGES)('%s keeps the line breaks of the onboarding step lists', (code) => {
    const table = merged.get(code)!;
    for (const key of TABLE_KEYS.filter((k) => english[k].includes('\n'))) {
      expect(table[key].split('\n').length, key).toBe(english[key].split('\n').length);
    }
  });
});

// The desktop names its modifier keys as a Linux keyboard does (Super, Alt,
// Ctrl); a Mac key symbol in a translation is left over from elsewhere.
describe('desktop key names', () => {
  const MAC_KEYS = /[⌘⌥⌃]/;
  const WORDING = import.meta.glob<LanguageWording>('./wording/*.ts', { eager: true, import: 'default' });
  const COLUMNS = [MAC_STRINGS, MOVE_STRINGS, SCANNER_STRINGS, DESKTOP_STRINGS] as const;
  const NAMES = ['MAC_STRINGS', 'MOVE_STRINGS', 'SCANNER_STRINGS', 'DESKTOP_STRINGS'] as const;

  it.each(Object.keys(WORDING).map((path) => [path.replace(/^.*\/([^/]+)\.ts$/, '$1'), WORDING[path]] as const))(
    '%s names no Mac modifier key that English does not',
    (_, wording) => {
      const found: string[] = [];
      COLUMNS.forEach((table, t) => {
        const english = tableColumn(table, 'en');
        table.keys.forEach((key, i) => {
          const text = wording[NAMES[t]][i];
          if (MAC_KEYS.test(text) && !MAC_KEYS.test(english[key])) found.push(`${key}: ${text}`);
        });
      });
      for (const [key, text] of Object.entries({ ...wording.TOUCH_ID_STRINGS, ...wording.TOUCH_ID_SCREEN_STRINGS })) {
        if (MAC_KEYS.test(text)) found.push(`${key}: ${text}`);
      }
      expect(found).toEqual([]);
    },
  );
});

describe('German', () => {
  it('reads the desktop wording and its own plural forms once loaded', async () => {
    await i18n.loadLanguage('de');
    const t = i18n.translator('de');
    expect(t('desktop.menu.quit')).toBe('Velotide beenden');
    expect(t('vault.passkey.add')).toBe('Touch ID einschalten');
    expect(t('settings.sectionBrowser')).toBe('Vorschläge');
    expect(t('restore.ageDays', 1)).toBe('vor 1 Tag');
    expect(t('restore.ageDays', 5)).toBe('vor 5 Tagen');
    expect(t('import.uriCapped', 1, 9)).toBe('Nur der erste Link von 9 wurde gelesen.');
    expect(t('import.uriCapped', 3, 9)).toBe('Nur die ersten 3 Links von 9 wurden gelesen.');
    expect(t('desktop.update.body')).toBe('Version {version} kann installiert werden. Deine Codes bleiben unverändert.');
  });
});

describe('Polish', () => {
  it('chooses one, few and many forms by number', async () => {
    await i18n.loadLanguage('pl');
    const t = i18n.translator('pl');
    expect([1, 3, 22, 5, 12].map((n) => t('restore.count', n))).toEqual(['1 konto', '3 konta', '22 konta', '5 kont', '12 kont']);
    expect(t('restore.ageDays', 2)).toBe('2 dni temu');
    expect(t('desktop.menu.quit')).toBe('Zakończ Velotide');
  });
});
