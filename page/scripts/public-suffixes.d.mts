import type { Plugin } from 'vite';

export const VIRTUAL_ID: string;
export const HOSTING: readonly string[];
export interface SuffixTables {
  secondLevel: string;
  wildcardTlds: string[];
  wildcardExceptions: string[];
  hosting: string[];
}
export function readRules(): string[];
export function sections(rules: readonly string[]): { icann: string[]; private: string[] };
export function suffixTables(rules: readonly string[], hosting: readonly string[]): SuffixTables;
export function moduleText(tables: SuffixTables): string;
export function publicSuffixes(hosting?: readonly string[]): Plugin;
