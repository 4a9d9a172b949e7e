import { afterEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNT_COLORS } from '../codes/secrets';
import { buildOtpauthUri } from '../codes/otpauth';
import { checkManualForm, emptyForm, saveTyped, type ManualForm } from './form';

const KEY = 'JBSWY3DPEHPK3PXP';
const form = (patch: Partial<ManualForm>): ManualForm => ({ ...emptyForm(), ...patch });

afterEach(() => vi.restoreAllMocks());

describe('the typed account checks, in order', () => {
  it.each([
    ['nothing at all', {}, 'addAccount.errorNameRequired', undefined],
    [
      'blank name and a secret of only spaces',
      { name: '  ', secret: ' - ' },
      'addAccount.errorNameRequired',
      undefined,
    ],
    ['a secret without a name', { secret: KEY }, 'addAccount.errorNameMissing', 'name'],
    ['a name without a secret', { name: 'GitHub' }, 'addAccount.errorSecretMissing', 'secret'],
    ['a six-digit code', { name: 'a', secret: '123456' }, 'addAccount.errorSecretIsCode', 'secret'],
    ['an eight-digit code with a space', { name: 'a', secret: '1234 5678' }, 'addAccount.errorSecretIsCode', 'secret'],
    ['10 base32 characters', { name: 'a', secret: 'JBSWY3DPEH' }, 'addAccount.errorSecretShort', 'secret'],
    ['a key holding 0', { name: 'a', secret: 'JBSWY3DPEHPK3PX0' }, 'addAccount.errorSecretChars', 'secret'],
    ['a key holding 1', { name: 'a', secret: 'JBSWY3DPEHPK3PX1' }, 'addAccount.errorSecretChars', 'secret'],
    [
      'a key with a punctuation mark',
      { name: 'a', secret: 'JBSWY3DPEHPK3PX!' },
      'addAccount.errorSecretChars',
      'secret',
    ],
    [
      'a Steam secret that is neither base32 nor base64',
      { name: 'a', type: 'steam' as const, secret: '!!!!!!!!!!!!' },
      'addAccount.errorSecretChars',
      'secret',
    ],
    ['period 0', { name: 'a', secret: KEY, period: 0 }, 'addAccount.errorInvalidPeriod', undefined],
    ['an empty period', { name: 'a', secret: KEY, period: Number.NaN }, 'addAccount.errorInvalidPeriod', undefined],
    ['a negative period', { name: 'a', secret: KEY, period: -30 }, 'addAccount.errorInvalidPeriod', undefined],
  ])('%s', (_what, patch, error, field) => {
    const check = checkManualForm(form(patch));
    expect(check).toEqual(field ? { ok: false, error, field } : { ok: false, error });
  });

  it('checks the name before the secret and the secret before the period', () => {
    expect(checkManualForm(form({ secret: '123456', period: 0 }))).toMatchObject({
      error: 'addAccount.errorNameMissing',
    });
    expect(checkManualForm(form({ name: 'a', secret: 'ABC', period: 0 }))).toMatchObject({
      error: 'addAccount.errorSecretShort',
    });
  });
});

describe('the built record', () => {
  it('takes the service as the name when the name is empty', () => {
    const check = checkManualForm(form({ name: '  ', issuer: ' GitHub ', secret: KEY }));
    expect(check.ok && check.record).toMatchObject({ name: 'GitHub', issuer: ' GitHub ' });
  });

  it('leaves the service empty when only the name was typed, so the link names the account once', () => {
    const check = checkManualForm(form({ name: 'alice@example.com', secret: KEY }));
    expect(check.ok && check.record.issuer).toBe('');
    expect(check.ok && buildOtpauthUri(check.record)).toBe(
      `otpauth://totp/alice%40example.com?secret=${KEY}&algorithm=SHA1&digits=6&period=30`,
    );
  });

  it('normalises the secret and keeps the chosen code settings, group and a colour', () => {
    const check = checkManualForm(
      form({ name: ' me ', secret: 'jbsw y3dp-ehpk 3pxp', algorithm: 'SHA512', digits: 8, period: 60, group: 'Work' }),
      1_700_000_000_000,
    );
    expect(check.ok).toBe(true);
    if (!check.ok) return;
    const { id, color, ...rest } = check.record;
    expect(rest).toEqual({
      name: 'me',
      issuer: '',
      secret: KEY,
      algorithm: 'SHA512',
      digits: 8,
      period: 60,
      createdAt: 1_700_000_000_000,
      group: 'Work',
    });
    expect(id).toMatch(/^1700000000000[0-9a-z]*$/);
    expect(ACCOUNT_COLORS).toContain(color);
  });

  it('leaves a blank group out', () => {
    const check = checkManualForm(form({ name: 'a', secret: KEY, group: '   ' }));
    expect(check.ok && 'group' in check.record).toBe(false);
  });

  it('stores a Steam secret typed in base64 as base32, with Steam settings', () => {
    const raw = Uint8Array.from({ length: 20 }, (_, i) => 200 - i);
    const base64 = Buffer.from(raw).toString('base64');
    const check = checkManualForm(
      form({ name: 'steamuser', secret: base64, type: 'steam', digits: 8, period: 60, algorithm: 'SHA256' }),
    );
    expect(check.ok).toBe(true);
    if (!check.ok) return;
    expect(check.record).toMatchObject({ issuer: 'Steam', algorithm: 'SHA1', digits: 5, period: 30, type: 'steam' });
    expect(check.record.secret).toHaveLength(32);
    // Decoding the stored base32 gives back the 20 bytes.
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
    const bits = [...check.record.secret].map((c) => alphabet.indexOf(c).toString(2).padStart(5, '0')).join('');
    const back = Array.from({ length: 20 }, (_, i) => parseInt(bits.slice(i * 8, i * 8 + 8), 2));
    expect(back).toEqual([...raw]);
  });

  it('keeps a base32 Steam secret as it is, and a typed service', () => {
    const check = checkManualForm(form({ name: 'u', issuer: 'Valve', secret: 'jbsw y3dp ehpk 3pxp', type: 'steam' }));
    expect(check.ok && check.record).toMatchObject({ secret: KEY, issuer: 'Valve', type: 'steam' });
  });
});

describe('saveTyped', () => {
  const good = form({ name: 'a', secret: KEY });

  it.each([
    ['true', true, { close: true }],
    ['nothing', undefined, { close: true }],
    ['false', false, { close: false }],
  ])('closes unless onAdd answers exactly false (%s)', async (_what, answer, outcome) => {
    const onAdd = vi.fn(async () => answer);
    expect(await saveTyped(good, onAdd)).toEqual(outcome);
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(onAdd.mock.calls[0]).toHaveLength(1);
  });

  it('shows a thrown failure as the save failure and logs it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('disk full');
    expect(await saveTyped(good, async () => Promise.reject(failure))).toEqual({
      close: false,
      error: 'addAccount.errorSaveFailed',
    });
    expect(log).toHaveBeenCalledWith('Could not save the account:', failure);
  });

  it('does not call onAdd for a form that fails its checks', async () => {
    const onAdd = vi.fn(async () => true);
    expect(await saveTyped(form({ name: 'a', secret: '123456' }), onAdd)).toEqual({
      close: false,
      error: 'addAccount.errorSecretIsCode',
      field: 'secret',
    });
    expect(onAdd).not.toHaveBeenCalled();
  });
});
