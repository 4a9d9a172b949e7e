import type { MessageTable } from './table';
import type { LanguageWording } from './wording';

export type LocaleLoader = () => Promise<{ default: MessageTable }>;
export type WordingLoader = () => Promise<{ default: LanguageWording }>;

const byLanguage = <T>(modules: Record<string, T>): Readonly<Record<string, T>> =>
  Object.fromEntries(Object.entries(modules).map(([path, load]) => [path.replace(/^.*\/([^/]+)\.ts$/, '$1'), load]));

// One module per language, fetched when first needed (English ships with the
// page). The language comes from the source file name; built names carry hashes.
export const LOCALE_LOADERS: Readonly<Record<string, LocaleLoader>> = byLanguage(
  import.meta.glob<{ default: MessageTable }>(['./locales/*.ts', '!./locales/en.ts']),
);

// The desktop wording of each language sits in its own module too, fetched
// together with the language's table.
export const WORDING_LOADERS: Readonly<Record<string, WordingLoader>> = byLanguage(
  import.meta.glob<{ default: LanguageWording }>('./wording/*.ts'),
);
