export type LanguageCode =
  | 'en'
  | 'zh'
  | 'es'
  | 'hi'
  | 'ar'
  | 'pt'
  | 'ru'
  | 'ja'
  | 'de'
  | 'fr'
  | 'ko'
  | 'it'
  | 'tr'
  | 'vi'
  | 'pl'
  | 'nl'
  | 'id'
  | 'th'
  | 'uk'
  | 'sv';

export interface Language {
  code: LanguageCode;
  label: string;
  flag: string;
}

// Two regional-indicator letters make the region's flag emoji.
function flagOf(region: string): string {
  return String.fromCodePoint(...[...region].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

const lang = (code: LanguageCode, label: string, region: string): Language => ({
  code,
  label,
  flag: flagOf(region),
});

export const LANGUAGES: readonly Language[] = [
  lang('en', 'English', 'US'),
  lang('zh', '中文', 'CN'),
  lang('es', 'Español', 'ES'),
  lang('hi', 'हिन्दी', 'IN'),
  lang('ar', 'العربية', 'SA'),
  lang('pt', 'Português', 'BR'),
  lang('ru', 'Русский', 'RU'),
  lang('ja', '日本語', 'JP'),
  lang('de', 'Deutsch', 'DE'),
  lang('fr', 'Français', 'FR'),
  lang('ko', '한국어', 'KR'),
  lang('it', 'Italiano', 'IT'),
  lang('tr', 'Türkçe', 'TR'),
  lang('vi', 'Tiếng Việt', 'VN'),
  lang('pl', 'Polski', 'PL'),
  lang('nl', 'Nederlands', 'NL'),
  lang('id', 'Bahasa Indonesia', 'ID'),
  lang('th', 'ไทย', 'TH'),
  lang('uk', 'Українська', 'UA'),
  lang('sv', 'Svenska', 'SE'),
];

export const SUPPORTED_LANGUAGES: ReadonlySet<string> = new Set(LANGUAGES.map((l) => l.code));

export const LANGUAGE_ALIASES: Readonly<Record<string, LanguageCode>> = { in: 'id' };

export const RTL_LANGUAGES: ReadonlySet<string> = new Set(['ar']);

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && SUPPORTED_LANGUAGES.has(value);
}

export function normalizeLanguage(tag: string | null | undefined): LanguageCode {
  if (!tag) return 'en';
  let code = tag.toLowerCase().split(/[-_]/, 1)[0];
  if (Object.hasOwn(LANGUAGE_ALIASES, code)) code = LANGUAGE_ALIASES[code];
  return isLanguageCode(code) ? code : 'en';
}
