import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const loads: string[] = [];
const table = (code: string, entries: Record<string, string>) => async () => {
  loads.push(code);
  return { default: { ...entries } };
};

vi.mock('./loaders', () => ({
  LOCALE_LOADERS: {
    de: table('de', {
      'app.title': 'Velotide',
      'header.settings': 'Einstellungen',
      'common.cancel': '',
      'settings.version': 'Version {0}',
    }),
    fr: table('fr', { 'header.settings': 'Paramètres' }),
    pl: table('pl', {
      'restore.ageDays': '{0, plural, one {# dzień temu} few {# dni temu (few)} many {# dni temu} other {# dnia temu}}',
    }),
    ja: table('ja', { 'restore.ageDays': '{0}日前' }),
    ar: table('ar', { 'header.settings': 'الإعدادات' }),
    ru: async () => {
      loads.push('ru');
      throw new Error('network down');
    },
    xx: table('xx', { 'header.settings': 'never' }),
  },
  WORDING_LOADERS: {},
}));

type I18n = typeof import('./index');
let i18n: I18n;

beforeEach(async () => {
  vi.resetModules();
  loads.length = 0;
  i18n = await import('./index');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute('lang');
  document.documentElement.removeAttribute('dir');
});

const stubUiLanguage = (tag: string | (() => string)) =>
  vi.stubGlobal('chrome', {
    i18n: { getUILanguage: typeof tag === 'function' ? tag : () => tag },
  });

describe('LANGUAGES', () => {
  it('lists the 20 languages in menu order with their labels and flags', () => {
    expect(i18n.LANGUAGES.map((l) => l.code).join(' ')).toBe(
      'en zh es hi ar pt ru ja de fr ko it tr vi pl nl id th uk sv',
    );
    expect(i18n.LANGUAGES.map((l) => l.label)).toEqual([
      'English',
      '中文',
      'Español',
      'हिन्दी',
      'العربية',
      'Português',
      'Русский',
      '日本語',
      'Deutsch',
      'Français',
      '한국어',
      'Italiano',
      'Türkçe',
      'Tiếng Việt',
      'Polski',
      'Nederlands',
      'Bahasa Indonesia',
      'ไทย',
      'Українська',
      'Svenska',
    ]);
    expect(i18n.LANGUAGES.map((l) => l.flag).join('')).toBe('🇺🇸🇨🇳🇪🇸🇮🇳🇸🇦🇧🇷🇷🇺🇯🇵🇩🇪🇫🇷🇰🇷🇮🇹🇹🇷🇻🇳🇵🇱🇳🇱🇮🇩🇹🇭🇺🇦🇸🇪');
    expect(i18n.SUPPORTED_LANGUAGES.size).toBe(20);
  });
});

describe('normalizeLanguage', () => {
  it.each([
    ['pt-BR', 'pt'],
    ['zh_Hant', 'zh'],
    ['zh_Hant_TW', 'zh'],
    ['EN-us', 'en'],
    ['in', 'id'],
    ['IN-id', 'id'],
    ['id', 'id'],
    ['ar-SA', 'ar'],
    ['uk', 'uk'],
    ['', 'en'],
    ['xx', 'en'],
    ['-de', 'en'],
    ['C', 'en'],
  ])('%j gives %s', (tag, code) => {
    expect(i18n.normalizeLanguage(tag)).toBe(code);
  });

  it('gives en for a missing tag', () => {
    expect(i18n.normalizeLanguage(undefined)).toBe('en');
    expect(i18n.normalizeLanguage(null)).toBe('en');
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['de', 'de'],
    ['ar', 'ar'],
    ['de-AT', 'fr'],
    ['pt-BR', 'fr'],
    ['DE', 'fr'],
    ['in', 'fr'],
    [42, 'fr'],
    [null, 'fr'],
    [undefined, 'fr'],
  ])('stored %j gives %s', (stored, code) => {
    stubUiLanguage('fr-CA');
    expect(i18n.resolveLanguage(stored)).toBe(code);
  });

  it('takes en when the interface language cannot be asked', () => {
    expect(i18n.resolveLanguage('xx')).toBe('en');
    stubUiLanguage(() => {
      throw new Error('no i18n');
    });
    expect(i18n.resolveLanguage(undefined)).toBe('en');
    stubUiLanguage('in');
    expect(i18n.uiLanguage()).toBe('id');
  });
});

describe('lookup', () => {
  it('starts with English', () => {
    expect(i18n.currentLanguage()).toBe('en');
    expect(i18n.translate('de', 'header.settings')).toBe('Settings');
    expect(i18n.translate('en', 'settings.version', '1.2.3')).toBe('Version 1.2.3');
  });

  it('reads the current table, then English, then the key itself', async () => {
    await i18n.loadLanguage('de');
    expect(i18n.currentLanguage()).toBe('de');
    expect(i18n.translate('en', 'header.settings')).toBe('Einstellungen');
    expect(i18n.translate('en', 'header.language')).toBe('Language');
    expect(i18n.translate('en', 'common.cancel')).toBe('Cancel');
    expect(i18n.translate('en', 'no.such.key')).toBe('no.such.key');
    expect(i18n.translate('en', 'no.such.key', 1)).toBe('no.such.key');
  });

  it('chooses plural forms by the language that supplied the text', async () => {
    await i18n.loadLanguage('pl');
    expect(i18n.translate('pl', 'restore.ageDays', 3)).toBe('3 dni temu (few)');
    expect(i18n.translate('pl', 'restore.ageDays', 22)).toBe('22 dni temu (few)');
    // A text that falls back to English follows English rules, not Polish ones.
    i18n.ENGLISH['test.fallback'] = '{0, plural, few {few} other {other #}}';
    expect(i18n.translate('pl', 'test.fallback', 3)).toBe('other 3');
    await i18n.loadLanguage('ar');
    i18n.ENGLISH['test.fallback'] = '{0, plural, zero {zero} other {other #}}';
    expect(i18n.translate('ar', 'test.fallback', 0)).toBe('other 0');
    await i18n.loadLanguage('ja');
    expect(i18n.translate('ja', 'restore.ageDays', 3)).toBe('3日前');
  });

  it('formats English texts of the table', () => {
    expect(i18n.translate('en', 'restore.ageDays', 1)).toBe('1 day ago');
    expect(i18n.translate('en', 'restore.ageDays', 5)).toBe('5 days ago');
    expect(i18n.translate('en', 'export.uriSkipped', 2, 1)).toBe(
      'Saved 2 links. 1 account was left out — its secret cannot produce a code.',
    );
  });

  it('reads the current table whatever language a translator was made for', async () => {
    const de = i18n.translator('de');
    await i18n.loadLanguage('fr');
    expect(de('header.settings')).toBe('Paramètres');
    await i18n.loadLanguage('de');
    expect(de('header.settings')).toBe('Einstellungen');
  });

  it('translates for the document through the current table', async () => {
    document.documentElement.lang = 'de';
    expect(i18n.translateDocument('header.settings')).toBe('Settings');
    await i18n.loadLanguage('fr');
    expect(i18n.translateDocument('settings.version', 'x')).toBe('Version x');
    expect(i18n.translateDocument('header.settings')).toBe('Paramètres');
  });
});

describe('loadLanguage', () => {
  it('loads a module once and switches back from the cache', async () => {
    await i18n.loadLanguage('de');
    await i18n.loadLanguage('fr');
    await i18n.loadLanguage('de');
    await i18n.loadLanguage('en');
    expect(loads).toEqual(['de', 'fr']);
    expect(i18n.currentLanguage()).toBe('en');
    expect(i18n.translate('en', 'header.settings')).toBe('Settings');
    expect([...i18n.loadedTables().keys()]).toEqual(['en', 'de', 'fr']);
  });

  it.each([
    ['ru', 'network down'],
    ['es', 'No translations for this language'],
    ['xx', 'No translations for this language'],
  ])('keeps the current language when %s cannot be loaded', async (code, reason) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await i18n.loadLanguage('de');
    await expect(i18n.loadLanguage(code)).resolves.toBeUndefined();
    expect(i18n.currentLanguage()).toBe('de');
    expect(i18n.translate('en', 'header.settings')).toBe('Einstellungen');
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0][0]).toBe(`Failed to load translations for "${code}"`);
    expect((log.mock.calls[0][1] as Error).message).toBe(reason);
    expect(i18n.loadedTables().has(code)).toBe(false);
  });
});

describe('applyDocumentLanguage', () => {
  it('sets the language and right-to-left for Arabic only', () => {
    const root = document.documentElement;
    i18n.applyDocumentLanguage('ar');
    expect([root.getAttribute('lang'), root.getAttribute('dir')]).toEqual(['ar', 'rtl']);
    i18n.applyDocumentLanguage('de');
    expect([root.getAttribute('lang'), root.getAttribute('dir')]).toEqual(['de', 'ltr']);
    i18n.applyDocumentLanguage('en');
    expect(root.getAttribute('dir')).toBe('ltr');
  });
});
