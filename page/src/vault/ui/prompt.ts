// The offer of a password on the main screen: shown from two accounts, at
// most three times, and kept away for two weeks after "Later".
import { local } from '../../accounts/storage-areas';
import { isWithin } from '../crypto';

export interface VaultPromptState {
  dismissedForever: boolean;
  snoozedUntil: number | null;
  timesShown: number;
}

export const VAULT_PROMPT_KEY = 'vaultPrompt';
export const PROMPT_MIN_ACCOUNTS = 2;
export const PROMPT_MAX_SHOWINGS = 3;
export const PROMPT_SNOOZE_MS = 14 * 24 * 60 * 60 * 1000;

const DEFAULT_PROMPT: VaultPromptState = { dismissedForever: false, snoozedUntil: null, timesShown: 0 };

export async function readVaultPrompt(): Promise<VaultPromptState> {
  const stored = (await local().get(VAULT_PROMPT_KEY))[VAULT_PROMPT_KEY];
  return stored !== null && typeof stored === 'object'
    ? { ...DEFAULT_PROMPT, ...(stored as Partial<VaultPromptState>) }
    : { ...DEFAULT_PROMPT };
}

export async function writeVaultPrompt(state: VaultPromptState): Promise<void> {
  await local().set({ [VAULT_PROMPT_KEY]: state });
}

export async function shouldOfferVault(accountCount: number, vaultEnabled: boolean): Promise<boolean> {
  if (vaultEnabled || accountCount < PROMPT_MIN_ACCOUNTS) return false;
  const prompt = await readVaultPrompt();
  if (prompt.dismissedForever || prompt.timesShown >= PROMPT_MAX_SHOWINGS) return false;
  // A snooze end further away than the snooze itself no longer counts.
  return !isWithin(prompt.snoozedUntil, PROMPT_SNOOZE_MS);
}

export async function countVaultPromptShown(): Promise<void> {
  const prompt = await readVaultPrompt();
  await writeVaultPrompt({ ...prompt, timesShown: prompt.timesShown + 1 });
}

export async function snoozeVaultPrompt(): Promise<void> {
  const prompt = await readVaultPrompt();
  await writeVaultPrompt({ ...prompt, snoozedUntil: Date.now() + PROMPT_SNOOZE_MS });
}
