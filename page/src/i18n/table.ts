import { parsePluralBlocks } from './format';

/** A flat map from the full dotted key to its message text. */
export type MessageTable = Record<string, string>;

/** The argument numbers a message uses, in plain placeholders or plural blocks. */
export function argumentNumbers(text: string): number[] {
  const found = new Set<number>();
  for (const m of text.matchAll(/\{(\d+)(?:\}|,\s*plural,)/g)) found.add(Number(m[1]));
  return [...found].sort((a, b) => a - b);
}

/**
 * What is wrong with a table measured against the key list and the English
 * texts: missing or extra keys, a different order, empty texts, other
 * argument numbers, unreadable plural blocks. Empty when nothing is.
 */
export function tableProblems(table: MessageTable, keys: readonly string[], english: MessageTable): string[] {
  const problems: string[] = [];
  const have = Object.keys(table);
  const want = new Set(keys);
  for (const k of keys) if (!Object.hasOwn(table, k)) problems.push(`missing ${k}`);
  for (const k of have) if (!want.has(k)) problems.push(`extra ${k}`);
  if (problems.length === 0 && have.some((k, i) => k !== keys[i])) problems.push('keys out of order');
  for (const k of keys) {
    const text = table[k];
    if (text === undefined) continue;
    if (typeof text !== 'string' || text === '') {
      problems.push(`empty ${k}`);
      continue;
    }
    const mine = argumentNumbers(text).join(',');
    const theirs = argumentNumbers(english[k] ?? '').join(',');
    if (mine !== theirs) problems.push(`arguments of ${k}: {${mine}} where English has {${theirs}}`);
    try {
      parsePluralBlocks(text);
    } catch (err) {
      problems.push(`plural block of ${k}: ${(err as Error).message}`);
    }
  }
  return problems;
}
