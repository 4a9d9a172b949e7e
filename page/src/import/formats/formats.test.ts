import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { encryptedFormatOf, formatOf, IMPORT_FORMATS } from './index';

const fixture = (name: string) =>
  JSON.parse(readFileSync(`${__dirname}/../../test-support/fixtures/import/${name}`, 'utf8'));

describe('the import formats', () => {
  it.each([
    ['aegis-plain.json', 'aegis'],
    ['aegis-encrypted.json', 'aegis'],
    ['2fas-v4.2fas', '2fas'],
    ['2fas-v3-encrypted.2fas', '2fas'],
    ['freeotp-plus.json', 'freeotp-plus'],
    ['gaben.maFile', 'steam-mafile'],
    ['proton-authenticator.json', 'proton'],
    ['bitwarden.json', 'bitwarden'],
  ])('%s is read as %s', (name, id) => {
    expect(formatOf(fixture(name))?.id).toBe(id);
  });

  it.each([
    ['aegis-encrypted.json', 'aegis'],
    ['2fas-v4-encrypted.2fas', '2fas'],
    ['aegis-plain.json', undefined],
    ['2fas-v4.2fas', undefined],
    ['bitwarden.json', undefined],
  ])('%s needs the password of %s', (name, id) => {
    expect(encryptedFormatOf(fixture(name))?.id).toBe(id);
  });

  it('each has its own id, and each that can be encrypted can be opened and is read by itself', () => {
    expect(new Set(IMPORT_FORMATS.map((f) => f.id)).size).toBe(IMPORT_FORMATS.length);
    for (const format of IMPORT_FORMATS.filter((f) => f.encrypted)) expect(format.decrypt).toBeTypeOf('function');
    for (const name of ['aegis-encrypted.json', '2fas-v4-encrypted.2fas']) {
      const json = fixture(name);
      expect(formatOf(json)).toBe(encryptedFormatOf(json));
    }
  });
});
