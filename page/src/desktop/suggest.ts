import type { Target } from '../native';

// Placeholder surface of the account suggestions for applications and sites;
// the suggestions replace these bodies.
export interface AppSuggestion {
  primary: string | null;
  others: string[] | null;
}

export async function migrateAppUsage(): Promise<void> {}
export async function forgetAppUsage(): Promise<void> {}
export async function appSuggestion(_target: Target | null, _ids: readonly string[]): Promise<AppSuggestion> {
  return { primary: null, others: null };
}
export async function rememberAppChoice(_target: Target | null, _accountId: string): Promise<void> {}
export async function recordDomainUse(_site: string, _accountId: string, _source: string): Promise<void> {}
