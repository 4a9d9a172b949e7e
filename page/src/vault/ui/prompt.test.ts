import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test-support/fake-host';
import {
  countVaultPromptShown,
  PROMPT_SNOOZE_MS,
  readVaultPrompt,
  shouldOfferVault,
  snoozeVaultPrompt,
  VAULT_PROMPT_KEY,
} from './prompt';

const DAY = 24 * 60 * 60 * 1000;
let host: FakeHost;

describe('the password offer', () => {
  beforeEach(async () => {
    host = await installFakeHost();
  });

  it.each([
    ['2 accounts, nothing stored', 2, false, undefined, true],
    ['1 account', 1, false, undefined, false],
    ['a vault already on', 5, true, undefined, false],
    ['shown 3 times', 2, false, { timesShown: 3 }, false],
    ['shown twice', 2, false, { timesShown: 2 }, true],
    ['dismissed for good', 2, false, { dismissedForever: true }, false],
    ['snoozed for another day', 2, false, { snoozedUntil: Date.now() + DAY }, false],
    ['snoozed until 20 days ahead', 2, false, { snoozedUntil: Date.now() + 20 * DAY }, true],
    ['a snooze that ended', 2, false, { snoozedUntil: Date.now() - 1000 }, true],
  ])('%s: %j', async (_what, count, enabled, stored, offered) => {
    if (stored) host.local()[VAULT_PROMPT_KEY] = stored;
    expect(await shouldOfferVault(count, enabled)).toBe(offered);
  });

  it('"Later" keeps it away for 14 days; counting adds one showing and keeps the rest', async () => {
    host.local()[VAULT_PROMPT_KEY] = { timesShown: 1 };
    await snoozeVaultPrompt();
    expect(await shouldOfferVault(2, false)).toBe(false);
    const { snoozedUntil } = await readVaultPrompt();
    expect(snoozedUntil! - Date.now()).toBeGreaterThan(PROMPT_SNOOZE_MS - 1000);
    await countVaultPromptShown();
    expect(await readVaultPrompt()).toEqual({ dismissedForever: false, snoozedUntil, timesShown: 2 });
  });

  it('reading writes nothing', async () => {
    await shouldOfferVault(2, false);
    expect(host.writes).toEqual([]);
  });
});
