// Every language measured against English: its page table and its desktop
// wording, key by key and text by text. The main guard is that each language
// holds exactly English's keys, so a new key only needs adding to the tables;
// the sizes of English's tables are fixed in one test.
import { beforeAll, describe, expect, it } from 'vitest';
import { formatMessage, parsePluralBlocks } from './format';
import { TABLE_KEYS } from './keys';
import { LOCALE_LOADERS, WORDING_LOADERS } from './loaders';
import en from './locales/en';
import { argumentNumbers, type MessageTable } from './table';
import {
  DESKTOP_STRINGS,
  REWORDED_STRINGS,
  MOVE_STRINGS,
  SCANNER_STRINGS,
  DEVICE_UNLOCK_SCREEN_STRINGS,
  DEVICE_UNLOCK_STRINGS,
  type ColumnTable,
  type LanguageWording,
} from './wording';

const LANGUAGES = Object.keys(LOCALE_LOADERS).sort();
// The page's English as its file holds it, taken before the desktop wording
// is laid over the same table.
const PAGE_ENGLISH: [string, string][] = Object.entries(en);
const codeOf = (path: string) => path.replace(/^.*\/([^/]+)\.ts$/, '$1');

// ---- the tables as their files hold them -------------------------------------------------

const LOCALES: Record<string, MessageTable> = Object.fromEntries(
  Object.entries(
    import.meta.glob<MessageTable>(['./locales/*.ts', '!./locales/en.ts'], { eager: true, import: 'default' }),
  ).map(([path, table]) => [codeOf(path), table]),
);

// A language's desktop wording as one key-to-text table, in the tables' order.
const flatWording = (w: LanguageWording): MessageTable => {
  const out: MessageTable = {};
  for (const [name, table] of [
    ['REWORDED_STRINGS', REWORDED_STRINGS],
    ['MOVE_STRINGS', MOVE_STRINGS],
    ['SCANNER_STRINGS', SCANNER_STRINGS],
    ['DESKTOP_STRINGS', DESKTOP_STRINGS],
  ] as const)
    table.keys.forEach((key, i) => (out[key] = w[name][i]));
  Object.assign(out, w.DEVICE_UNLOCK_STRINGS, w.DEVICE_UNLOCK_SCREEN_STRINGS);
  return out;
};

const DESKTOP: Record<string, MessageTable> = Object.fromEntries(
  Object.entries(import.meta.glob<LanguageWording>('./wording/*.ts', { eager: true, import: 'default' })).map(
    ([path, wording]) => [codeOf(path), flatWording(wording)],
  ),
);

const column = (table: ColumnTable): [string, string][] => table.keys.map((key, i) => [key, table.en?.[i] ?? '']);

// The desktop's English wording, in the order a desktop file lists it.
const DESKTOP_ENGLISH: [string, string][] = [
  ...column(REWORDED_STRINGS),
  ...column(MOVE_STRINGS),
  ...column(SCANNER_STRINGS),
  ...column(DESKTOP_STRINGS),
  ...Object.entries(DEVICE_UNLOCK_STRINGS.en ?? {}),
  ...Object.entries(DEVICE_UNLOCK_SCREEN_STRINGS.en ?? {}),
];

// ---- what a translation may keep as English has it ---------------------------------------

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
  'Google',
  'Chrome',
  'QR',
  'SHA1',
  'SHA256',
  'SHA512',
  'TOTP',
  '2FA',
  '{0} min',
]);

// The fewer such texts of the languages held to the stricter checks below.
const SAME_IN_STRICT = new Set([
  'Velotide',
  'FAQ',
  'OK',
  'Steam Guard',
  'Standard (TOTP)',
  'Touch ID',
  'Google',
  'QR',
  'TOTP',
]);

// Keys whose text a language shares with English because the word is its own.
const SAME_IN: Record<string, readonly string[]> = {
  fr: [
    'settings.viewCompact',
    'settings.viewNormal',
    'settings.version',
    'settings.sortService',
    'settings.style',
    'settings.sectionBrowser',
    'addAccount.issuer',
    'share.minutes',
  ],
  es: ['settings.viewNormal', 'settings.sortManual', 'share.minutes'],
  it: [
    'settings.openInPopup',
    'vault.setup.password',
    'vault.lock.password',
    'vault.passkey.labelDefault',
    'share.minutes',
  ],
  pt: ['settings.sortManual', 'share.minutes'],
  nl: [
    'scan.cameraN',
    'settings.viewCompact',
    'settings.styleApple',
    'addAccount.tipLabel',
    'vault.prompt.later',
    'quickFill.openApp',
    'share.minutes',
    'restore.count',
    'desktop.ui.password.later',
    'desktop.menu.open',
    'desktop.update.later',
    'desktop.move.count',
  ],
  sv: ['settings.viewNormal', 'settings.version', 'settings.styleApple', 'share.minutes'],
  tr: ['settings.styleApple'],
  id: ['settings.sortManual', 'settings.styleApple'],
  de: [
    'groups.optional',
    'settings.version',
    'settings.viewNormal',
    'settings.sortName',
    'settings.styleApple',
    'vault.passkey.labelDefault',
  ],
};

// Names and keys that stay as they are in every language.
const KEPT_AS_IS = [
  'Velotide',
  'Google Authenticator',
  'Steam Guard',
  'Steam Desktop Authenticator',
  'Alibaba Cloud',
  'Zoom',
  'Teams',
  '2FAS',
  'Aegis',
  'Proton',
  'Bitwarden',
  'FreeOTP',
  'GitHub',
  'Chrome',
  'Brave',
  'Edge',
  'Vivaldi',
  'macOS',
  'Base32',
  'HOTP',
  'TOTP',
  'CXF',
  'otpauth://',
  'Ctrl+V',
  '⌘V',
  'Esc',
  'Backspace',
  'PNG',
  'JPG',
  '.maFile',
  'you@example.com',
];

// The languages held to the stricter checks: the names above kept, and the
// named placeholders exactly as English has them (elsewhere a plural form
// may read "{word}").
const STRICT = new Set(['ru', 'uk', 'ja', 'zh', 'ko', 'ar', 'vi', 'th', 'hi']);
// The languages whose every plural form shows its number.
const NUMBER_IN_EVERY_FORM = new Set(['hi', 'th', 'vi']);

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

// The desktop names its modifier keys as a Linux keyboard does (Super, Alt,
// Ctrl); a Mac key symbol that English does not use is left over from elsewhere.
const MAC_KEYS = /[⌘⌥⌃]/;
// Nor does it call the computer a Mac, in any inflection ("Macs", "Macen", "Macu", "Mac’te").
const MAC_WORD = /(?<!\p{L})Mac(?:s|en|ens|a|u)?(?!\p{L})/u;
// The desktop wording sends no one to another system's settings either: not
// macOS, not its System Settings app by the name each language gives it, and
// not a pane path in it. Lower-case "system settings" is the desktop's own and
// stays; where a language's name for both reads the same, only the path is refused.
const OTHER_SYSTEM = [
  'macOS',
  'System Settings',
  'Réglages Système',
  'Ajustes del Sistema',
  'Impostazioni di Sistema',
  'Ajustes do Sistema',
  'Systeeminstellingen',
  'Systeminställningar',
  'Ustawieniach systemowych',
  'Ustawienia systemowe',
  'Sistem Ayarları',
  'Pengaturan Sistem',
  'Cài đặt hệ thống',
  'Системных настройках',
  'Системные настройки',
  'Системних параметрах',
  'Системні параметри',
];
const SETTINGS_NAMES = [
  ...OTHER_SYSTEM,
  'Systemeinstellungen',
  'システム設定',
  '系统设置',
  '시스템 설정',
  'إعدادات النظام',
  'सिस्टम सेटिंग्स',
  'การตั้งค่าระบบ',
];
const SETTINGS_PATH = new RegExp(`(?:${SETTINGS_NAMES.join('|')})\\s*[→←]`, 'i');

/** What in a desktop text belongs to another system. */
function otherSystemProblems(key: string, text: string): string[] {
  const problems = OTHER_SYSTEM.filter((name) => text.includes(name)).map((name) => `${key}: speaks of "${name}"`);
  if (SETTINGS_PATH.test(text)) problems.push(`${key}: a settings path of another system`);
  return problems;
}

// ---- the checks -----------------------------------------------------------------------------

// Placeholders a text must keep: "{n}" (plain or as a plural block's argument) and named ones.
const numbered = (text: string): string[] => argumentNumbers(text).map((n) => `{${n}}`);
const named = (text: string): string[] =>
  [...new Set([...text.matchAll(/\{([A-Za-z_]\w*)\}/g)].map((m) => m[0]))].sort();

// Page keys the desktop wording rewords: their page text is never shown, so
// it may still read as English's page text did.
const REWORDED = new Set(DESKTOP_ENGLISH.map(([key]) => key).filter((key) => PAGE_ENGLISH.some(([k]) => k === key)));

/** What is wrong with one translated text measured against its English text. */
function textProblems(code: string, key: string, text: unknown, english: string, shownElsewhere = false): string[] {
  if (typeof text !== 'string' || text.trim() === '') return [`${key}: empty`];
  const problems: string[] = [];
  const strict = STRICT.has(code);
  const kept = strict
    ? SAME_IN_STRICT.has(text)
    : SAME_EVERYWHERE.has(text) || (SAME_IN[code] ?? []).includes(key) || shownElsewhere;
  if (text === english && !kept) problems.push(`${key}: same as English`);
  const script = SCRIPTS[code];
  if (script && !SAME_IN_STRICT.has(text) && !script.test(text)) problems.push(`${key}: not in ${code}'s script`);
  const want = [...numbered(english), ...named(english)].join(' ');
  const have = [...numbered(text), ...(strict ? named(text) : named(text).filter((n) => english.includes(n)))].join(
    ' ',
  );
  if (want !== have) problems.push(`${key}: placeholders ${have} where English has ${want}`);
  const breaks = (s: string) => s.split('\n').length - 1;
  if (breaks(text) !== breaks(english))
    problems.push(`${key}: ${breaks(text)} line breaks where English has ${breaks(english)}`);
  for (const name of strict ? KEPT_AS_IS : ['Velotide'])
    if (english.includes(name) && !text.includes(name)) problems.push(`${key}: lost "${name}"`);
  if (MAC_KEYS.test(text) && !MAC_KEYS.test(english)) problems.push(`${key}: a Mac key symbol`);
  if (MAC_WORD.test(text)) problems.push(`${key}: speaks of a Mac`);
  let blocks;
  try {
    blocks = parsePluralBlocks(text);
  } catch (err) {
    return [...problems, `${key}: ${(err as Error).message}`];
  }
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];
  if (categories.length === 1 && blocks.length > 0)
    problems.push(`${key}: plural block in a language without plural forms`);
  else {
    for (const block of blocks) {
      const forms = Object.keys(block.forms);
      if (forms.slice().sort().join() !== categories.slice().sort().join())
        problems.push(`${key}: forms ${forms.join(',')} where ${code} has ${categories.join(',')}`);
      if (!NUMBER_IN_EVERY_FORM.has(code)) continue;
      for (const [category, body] of Object.entries(block.forms)) {
        if (!body?.includes('#')) problems.push(`${key}: the ${category} form does not show the number`);
      }
    }
  }
  // "#" only stands for a number inside a block.
  if (blocks.length === 0 && text.includes('#') && !english.includes('#')) problems.push(`${key}: stray #`);
  // A leftover brace shows up raw on the screen.
  const unfilled = [0, 1, 2, 5, 21]
    .map((n) => formatMessage(text, code, [n, n, n]))
    .find((filled) => /\{\d/.test(filled));
  if (unfilled !== undefined) problems.push(`${key}: unfilled argument in ${unfilled}`);
  return problems;
}

/** What is wrong with a table: missing, extra or misordered keys, then each text. */
function tableProblems(
  code: string,
  table: MessageTable,
  english: [string, string][],
  shownElsewhere = new Set<string>(),
): string[] {
  const order = english.map(([key]) => key);
  const keys = Object.keys(table);
  const problems: string[] = [];
  if (keys.join('\n') !== order.join('\n')) {
    const want = new Set(order);
    const have = new Set(keys);
    for (const k of order) if (!have.has(k)) problems.push(`missing ${k}`);
    for (const k of keys) if (!want.has(k)) problems.push(`extra ${k}`);
    if (problems.length === 0) problems.push('keys out of order');
  }
  for (const [key, source] of english)
    if (Object.hasOwn(table, key))
      problems.push(...textProblems(code, key, table[key], source, shownElsewhere.has(key)));
  return [...new Set(problems)];
}

describe('the check of a translated text', () => {
  it('notices each kind of fault', () => {
    expect(textProblems('vi', 'k', '', 'x')).toEqual(['k: empty']);
    expect(textProblems('vi', 'k', 'Settings', 'Settings')).toEqual(['k: same as English']);
    expect(textProblems('vi', 'k', 'OK', 'OK')).toEqual([]);
    expect(textProblems('fr', 'k', 'Chrome', 'Chrome')).toEqual([]);
    expect(textProblems('ru', 'k', 'Chrome', 'Chrome')).toEqual(['k: same as English', "k: not in ru's script"]);
    expect(textProblems('fr', 'k', 'Browser', 'Browser', true)).toEqual([]);
    expect(textProblems('de', 'settings.version', 'Version {0}', 'Version {0}')).toEqual([]);
    expect(textProblems('ru', 'k', 'Settings page', 'Settings')).toEqual(["k: not in ru's script"]);
    expect(textProblems('vi', 'k', 'Máy ảnh', 'Camera {0}')).toEqual(['k: placeholders  where English has {0}']);
    expect(textProblems('vi', 'k', 'Phiên bản {0}', 'Version {version}')).toEqual([
      'k: placeholders {0} where English has {version}',
    ]);
    expect(textProblems('th', 'k', 'ก ข', 'a\nb')).toEqual(['k: 0 line breaks where English has 1']);
    expect(textProblems('th', 'k', 'เปิดแอป', 'Open Velotide')).toEqual(['k: lost "Velotide"']);
    expect(textProblems('ja', 'k', 'ファイルを開く', 'Open the .maFile')).toEqual(['k: lost ".maFile"']);
    expect(textProblems('de', 'k', '⌘ mit einer Taste', 'Super with one key')).toEqual(['k: a Mac key symbol']);
    expect(textProblems('de', 'k', 'Die Konten dieses Macs', 'The accounts of this computer')).toEqual([
      'k: speaks of a Mac',
    ]);
    expect(textProblems('tr', 'k', 'Bu Mac’te yok', 'Not on this computer')).toEqual(['k: speaks of a Mac']);
    expect(textProblems('fr', 'k', 'Machine et macOS', 'Machine and macOS')).toEqual([]);
    expect(
      textProblems('th', 'k', '{0, plural, other {# บัญชี}}', '{0, plural, one {# account} other {# accounts}}'),
    ).toEqual(['k: plural block in a language without plural forms']);
    expect(
      textProblems(
        'hi',
        'k',
        '{0, plural, one {# खाता} few {# खाते} other {# खाते}}',
        '{0, plural, one {# a} other {# b}}',
      ),
    ).toEqual(['k: forms one,few,other where hi has one,other']);
    expect(
      textProblems('hi', 'k', '{0, plural, one {एक खाता} other {# खाते}}', '{0, plural, one {# a} other {# b}}'),
    ).toEqual(['k: the one form does not show the number']);
    expect(textProblems('hi', 'k', '{0, plural, one {# खाता}}', '{0, plural, one {# a} other {# b}}')).toEqual([
      'k: A plural block needs an "other" form',
    ]);
    expect(textProblems('de', 'k', 'Nr. # {0}', 'No. {0}')).toEqual(['k: stray #']);
    expect(textProblems('de', 'k', 'Konto {0', 'Account {0}')).toEqual([
      'k: placeholders  where English has {0}',
      'k: unfilled argument in Konto {0',
    ]);
  });

  it('notices a desktop text that speaks of another system', () => {
    expect(otherSystemProblems('k', 'macOS uses that shortcut itself.')).toEqual(['k: speaks of "macOS"']);
    expect(otherSystemProblems('k', 'Open System Settings → Privacy & Security')).toEqual([
      'k: speaks of "System Settings"',
      'k: a settings path of another system',
    ]);
    expect(otherSystemProblems('k', 'Schalte Velotide unter Systemeinstellungen → Bildschirmaufnahme ein.')).toEqual([
      'k: a settings path of another system',
    ]);
    expect(otherSystemProblems('k', 'システム設定 → プライバシーとセキュリティ')).toEqual([
      'k: a settings path of another system',
    ]);
    expect(otherSystemProblems('k', 'Autorisez-le dans Réglages Système.')).toEqual([
      'k: speaks of "Réglages Système"',
    ]);
    expect(otherSystemProblems('k', 'Turn on automatic time in your system settings.')).toEqual([]);
    expect(otherSystemProblems('k', 'Aktiviere die automatische Uhrzeit in deinen Systemeinstellungen.')).toEqual([]);
    expect(otherSystemProblems('k', 'Open Settings → Paste links.')).toEqual([]);
  });

  it('lists missing, extra and misordered keys', () => {
    const english: [string, string][] = [
      ['a', 'A'],
      ['b', 'B'],
    ];
    expect(tableProblems('vi', { a: 'x' }, english)).toEqual(['missing b']);
    expect(tableProblems('vi', { a: 'x', b: 'y', c: 'z' }, english)).toEqual(['extra c']);
    expect(tableProblems('vi', { b: 'y', a: 'x' }, english)).toEqual(['keys out of order']);
  });
});

// ---- the tables ---------------------------------------------------------------------------

describe('English', () => {
  it('has the tables the others are measured against', async () => {
    expect(PAGE_ENGLISH).toHaveLength(535);
    expect(DESKTOP_ENGLISH).toHaveLength(127);
    expect(DESKTOP_ENGLISH.filter(([, text]) => MAC_WORD.test(text))).toEqual([]);
    expect(DESKTOP_ENGLISH.flatMap(([key, text]) => otherSystemProblems(key, text))).toEqual([]);
    // The page's English with the desktop wording laid over it.
    const { ENGLISH } = await import('./index');
    (await import('./desktop')).applyTouchIdStrings();
    expect(Object.keys(ENGLISH)).toHaveLength(631);
  });
});

describe('translations', () => {
  it('come as a table and a desktop wording module per language', () => {
    expect(Object.keys(WORDING_LOADERS).sort()).toEqual(LANGUAGES);
    expect(Object.keys(LOCALES).sort()).toEqual(LANGUAGES);
    expect(Object.keys(DESKTOP).sort()).toEqual(LANGUAGES);
  });

  it.each(LANGUAGES)('%s: the page table has the keys of English, in order, each translated', (code) => {
    expect(tableProblems(code, LOCALES[code], PAGE_ENGLISH, REWORDED)).toEqual([]);
    expect(LOCALES[code]['app.title']).toBe('Velotide');
    expect(LOCALES[code]['addAccount.accountNamePlaceholder']).toContain('you@example.com');
  });

  it.each(LANGUAGES)('%s: the desktop wording has the keys of English, in order, each translated', (code) => {
    expect(tableProblems(code, DESKTOP[code], DESKTOP_ENGLISH)).toEqual([]);
    expect(Object.entries(DESKTOP[code]).flatMap(([key, text]) => otherSystemProblems(key, text))).toEqual([]);
    for (const key of ['desktop.update.body', 'desktop.update.manual'])
      expect(formatMessage(DESKTOP[code][key], code, []), key).toContain('{version}');
  });

  it('keep the example address of English', () => {
    const address = Object.fromEntries(PAGE_ENGLISH)['addAccount.accountNamePlaceholder'].replace(
      /^.*?(\S+@\S+)$/,
      '$1',
    );
    for (const code of LANGUAGES) expect(LOCALES[code]['addAccount.accountNamePlaceholder'], code).toContain(address);
  });
});

// What the page reads once a language is chosen: its table and its desktop
// wording, loaded together over English.
describe('a loaded language', () => {
  type I18n = typeof import('./index');
  let i18n: I18n;
  let english: MessageTable;
  const merged = new Map<string, MessageTable>();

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

  it.each(LANGUAGES)('%s holds every key of English, in the same order, each translated', (code) => {
    expect(tableProblems(code, merged.get(code)!, Object.entries(english))).toEqual([]);
  });

  // The device key opens with a fingerprint or the login password here.
  const ELSEWHERE_HARDWARE = /Touch ID|触控 ID|Secure Enclave|Finder/;

  it.each(['en', ...LANGUAGES])('%s names no hardware this computer lacks', (code) => {
    const table = code === 'en' ? english : merged.get(code)!;
    expect(
      Object.entries(table)
        .filter(([, text]) => ELSEWHERE_HARDWARE.test(text))
        .map(([key]) => key),
    ).toEqual([]);
  });

  it.each(LANGUAGES)('%s keeps the line breaks of the onboarding step lists', (code) => {
    const table = merged.get(code)!;
    for (const key of TABLE_KEYS.filter((k) => english[k].includes('\n'))) {
      expect(table[key].split('\n').length, key).toBe(english[key].split('\n').length);
    }
  });

  it('German reads the desktop wording and its own plural forms', async () => {
    await i18n.loadLanguage('de');
    const t = i18n.translator('de');
    expect(t('desktop.menu.quit')).toBe('Velotide beenden');
    expect(t('vault.passkey.add')).toBe('Fingerabdruck oder Anmeldepasswort einschalten');
    expect(t('settings.sectionBrowser')).toBe('Vorschläge');
    expect(t('restore.ageDays', 1)).toBe('vor 1 Tag');
    expect(t('restore.ageDays', 5)).toBe('vor 5 Tagen');
    expect(t('import.uriCapped', 1, 9)).toBe('Nur der erste Link von 9 wurde gelesen.');
    expect(t('import.uriCapped', 3, 9)).toBe('Nur die ersten 3 Links von 9 wurden gelesen.');
    expect(t('desktop.update.body')).toBe(
      'Version {version} kann installiert werden. Deine Codes bleiben unverändert.',
    );
  });

  it('Polish chooses one, few and many forms by number', async () => {
    await i18n.loadLanguage('pl');
    const t = i18n.translator('pl');
    expect([1, 3, 22, 5, 12].map((n) => t('restore.count', n))).toEqual([
      '1 konto',
      '3 konta',
      '22 konta',
      '5 kont',
      '12 kont',
    ]);
    expect(t('restore.ageDays', 2)).toBe('2 dni temu');
    expect(t('desktop.menu.quit')).toBe('Zakończ Velotide');
  });

  it.each([...NUMBER_IN_EVERY_FORM])(
    '%s formats every text with numbers, showing the number where English does',
    (code) => {
      for (const [table, source] of [
        [LOCALES[code], Object.fromEntries(PAGE_ENGLISH)],
        [DESKTOP[code], Object.fromEntries(DESKTOP_ENGLISH)],
        [merged.get(code)!, english],
      ] as const) {
        for (const [key, text] of Object.entries(table)) {
          for (const n of [0, 1, 2, 5, 21]) {
            const out = formatMessage(text, code, [n, n, n]);
            if (/\{0[},]/.test(source[key])) expect(out, key).toContain(String(n));
          }
        }
      }
    },
  );
});

describe('plural categories', () => {
  it.each([
    ['ru', 1, 'one'],
    ['ru', 3, 'few'],
    ['ru', 5, 'many'],
    ['ru', 21, 'one'],
    ['uk', 2, 'few'],
    ['uk', 11, 'many'],
    ['ar', 0, 'zero'],
    ['ar', 2, 'two'],
    ['ar', 3, 'few'],
    ['ar', 11, 'many'],
    ['ar', 100, 'other'],
    ['hi', 0, 'one'],
    ['hi', 2, 'other'],
  ])('%s %d is %s', (code, n, category) => {
    expect(new Intl.PluralRules(code).select(n)).toBe(category);
  });
});
