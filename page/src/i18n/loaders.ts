import type { MessageTable } from './table';

export type LocaleLoader = () => Promise<{ default: MessageTable }>;

// One module per language, fetched when first needed (English ships with the
// page). The language comes from the source file name; built names carry hashes.
export const LOCALE_LOADERS: Readonly<Record<string, LocaleLoader>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<{ default: MessageTable }>(['./locales/*.ts', '!./locales/en.ts']),
  ).map(([path, load]) => [path.replace(/^.*\/([^/]+)\.ts$/, '$1'), load]),
);
