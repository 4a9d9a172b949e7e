import en from './locales/en';
import { formatMessage } from './format';
import { isLanguageCode, normalizeLanguage, RTL_LANGUAGES, type LanguageCode } from './languages';
import { installWording, mergeDesktopWording } from './wording';
import { LOCALE_LOADERS, WORDING_LOADERS } from './loaders';
import type { MessageTable } from './table';

export type { MessageTable } from './table';

export {
  LANGUAGES,
  SUPPORTED_LANGUAGES,
  LANGUAGE_ALIASES,
  RTL_LANGUAGES,
  normalizeLanguage,
  type Language,
  type LanguageCode,
} from './languages';
import { browserApi } from '../compat/browser-api';
export { pluralCategory, parsePluralBlocks } from './format';

// English ships with the page: it is the fallback of every lookup.
export const ENGLISH: MessageTable = en;

const tables = new Map<string, MessageTable>([['en', ENGLISH]]);
let currentTable: MessageTable = ENGLISH;
let currentCode: LanguageCode = 'en';

export function loadedTables(): ReadonlyMap<string, MessageTable> {
  return tables;
}

export function currentLanguage(): LanguageCode {
  return currentCode;
}

export function uiLanguage(): LanguageCode {
  try {
    return normalizeLanguage(browserApi()!.i18n!.getUILanguage());
  } catch {
    return 'en';
  }
}

export function resolveLanguage(stored: unknown): LanguageCode {
  return isLanguageCode(stored) ? stored : uiLanguage();
}

export async function loadLanguage(code: string): Promise<void> {
  let table = tables.get(code);
  if (!table) {
    try {
      const load = Object.hasOwn(LOCALE_LOADERS, code) ? LOCALE_LOADERS[code] : undefined;
      if (!load || !isLanguageCode(code)) throw new Error(`No translations for this language`);
      const loadWording = Object.hasOwn(WORDING_LOADERS, code) ? WORDING_LOADERS[code] : undefined;
      const [module, words] = await Promise.all([load(), loadWording?.()]);
      table = module.default;
      if (words) installWording(code, words.default);
      // Tables loaded after boot get the same desktop wording as those merged at boot.
      mergeDesktopWording(code, table);
      tables.set(code, table);
    } catch (err) {
      console.error(`Failed to load translations for "${code}"`, err);
      return;
    }
  }
  currentTable = table;
  currentCode = code as LanguageCode;
}

const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function translate(_language: unknown, key: string, ...args: unknown[]): string {
  const own = Object.hasOwn(currentTable, key) ? currentTable[key] : undefined;
  if (filled(own)) return formatMessage(own, currentCode, args);
  const english = Object.hasOwn(ENGLISH, key) ? ENGLISH[key] : undefined;
  return formatMessage(filled(english) ? english : key, 'en', args);
}

export type Translate = (key: string, ...args: unknown[]) => string;

export function translator(language: unknown): Translate {
  return (key, ...args) => translate(language, key, ...args);
}

export function translateDocument(key: string, ...args: unknown[]): string {
  const lang = typeof document === 'undefined' ? undefined : document.documentElement.lang;
  return translator(resolveLanguage(lang))(key, ...args);
}

export function applyDocumentLanguage(code: string): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('lang', code);
  root.setAttribute('dir', RTL_LANGUAGES.has(code) ? 'rtl' : 'ltr');
}
