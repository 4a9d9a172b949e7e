import { describe, expect, it } from 'vitest';
import { looksLikeLinkList, readPastedSecret } from './links';

const KEY = 'JBSWY3DPEHPK3PXP';

describe('looksLikeLinkList', () => {
  it.each([
    [`otpauth://totp/a?secret=${KEY}`, true],
    [`\n  \n  OTPAUTH://totp/a?secret=${KEY}\nsomething`, true],
    ['otpauth-migration://offline?data=AA', true],
    [`hello\notpauth://totp/a?secret=${KEY}`, false],
    [KEY, false],
    ['', false],
  ])('%j → %s', (text, expected) => expect(looksLikeLinkList(text)).toBe(expected));
});

describe('a text typed or pasted into the secret field', () => {
  it('a TOTP link with 8 digits fills the fields and unfolds the advanced block', () => {
    expect(
      readPastedSecret(`  otpauth://totp/Example:alice@example.com?secret=${KEY}&issuer=Example&digits=8  `),
    ).toEqual({
      kind: 'account',
      fields: {
        name: 'alice@example.com',
        issuer: 'Example',
        secret: KEY,
        type: 'totp',
        algorithm: 'SHA1',
        digits: 8,
        period: 30,
      },
      unfold: true,
    });
  });

  it.each([
    ['algorithm', `otpauth://totp/a?secret=${KEY}&algorithm=SHA256`, true],
    ['period', `otpauth://totp/a?secret=${KEY}&period=60`, true],
    ['nothing unusual', `otpauth://totp/a?secret=${KEY}`, false],
  ])('unfolds the advanced block for an unusual %s only', (_what, link, unfold) => {
    expect(readPastedSecret(link)).toMatchObject({ kind: 'account', unfold });
  });

  it('a Steam link sets the Steam type and unfolds the block', () => {
    expect(readPastedSecret(`otpauth://steam/Steam:gamer?secret=${KEY}`)).toEqual({
      kind: 'account',
      fields: { name: 'gamer', issuer: 'Steam', secret: KEY, type: 'steam' },
      unfold: true,
    });
  });

  it('an issuer of "Unknown" leaves the service empty', () => {
    expect(readPastedSecret(`otpauth://totp/Unknown:bob?secret=${KEY}`)).toMatchObject({
      fields: { issuer: '', name: 'bob' },
    });
  });

  it.each([
    [
      'a migration link',
      'otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8',
      { kind: 'migration', error: 'addAccount.pastedMigration' },
    ],
    [
      'a counter-based link',
      `otpauth://hotp/a?secret=${KEY}&counter=1`,
      { kind: 'refused', error: 'addAccount.errorHotp' },
    ],
    [
      'an unsupported digit count',
      `otpauth://totp/a?secret=${KEY}&digits=4`,
      { kind: 'refused', error: 'addAccount.errorUnsupportedCode' },
    ],
    ['a link with a bad secret', 'otpauth://totp/a?secret=0000', { kind: 'text' }],
    ['plain secret text', KEY, { kind: 'text' }],
  ])('%s', (_what, text, outcome) => {
    expect(readPastedSecret(text)).toEqual(outcome);
  });
});
