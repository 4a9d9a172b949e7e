import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ACCOUNTS_KEY, ACCOUNTS_REV_KEY, type AccountRecord } from '../accounts/store';
import { account, installFakeHost, type FakeHost } from '../test-support/fake-host';
import { VaultLockedError } from '../accounts/vault-port';
import { UnsupportedOTPTypeError } from '../codes/otpauth';
import { chromeLocalStore, setLocalStore } from '../codes/storage';
import { DamagedBackupFileError, WrongExportPasswordError } from '../backup/errors';
import { ImportRejectedError } from './errors';
import {
  fileImportSummary,
  importErrorMessage,
  importLinkList,
  importTone,
  parseLinkList,
  qrImageErrorMessage,
} from './link-list';

const link = (i: number) =>
  `otpauth://totp/Site${i}:user${i}?secret=JBSWY3DPEHPK3PXP${'ABCDEFGHIJKLMNOP'[i % 16]}A&issuer=Site${i}`;
const hotp = 'otpauth://hotp/H:u?secret=JBSWY3DPEHPK3PXP&counter=1';

let host: FakeHost;
const stored = () => (host.local()[ACCOUNTS_KEY] as AccountRecord[]) ?? [];

beforeEach(async () => {
  setLocalStore(chromeLocalStore);
  host = await installFakeHost({ [ACCOUNTS_KEY]: [account('old', 'GEZDGNBVGY3TQOJQ')], [ACCOUNTS_REV_KEY]: 1 });
});
afterEach(() => {
  delete (globalThis as { chrome?: unknown }).chrome;
});

describe('parseLinkList', () => {
  it('reads CRLF lines, splits two links on one line, numbers lines from 1', () => {
    const p = parseLinkList(`${link(1)}\r\n\r\n${link(2)} ${link(3)}\r\nnot a link\n${hotp}\n`);
    expect(p.accounts.map((a) => a.issuer)).toEqual(['Site1', 'Site2', 'Site3']);
    expect(p.unreadable).toEqual([4]);
    expect(p.hotp).toEqual([5]);
    expect(p.ignored).toBe(0);
  });

  it('reports an unreadable line once even when both of its pieces fail', () => {
    const p = parseLinkList(`otpauth://totp/x otpauth://totp/y\n${link(1)}`);
    expect(p.unreadable).toEqual([1]);
    expect(p.accounts).toHaveLength(1);
  });

  it('reads only the first 500 pieces and counts the rest', () => {
    const p = parseLinkList(Array.from({ length: 620 }, (_, i) => link(i)).join('\n'));
    expect(p.accounts).toHaveLength(500);
    expect(p.ignored).toBe(120);
  });
});

describe('importLinkList', () => {
  it('adds three pasted links', async () => {
    const out = await importLinkList([link(1), link(2), link(3)].join('\n'), 'en');
    expect(out).toEqual({ kind: 'success', message: '3 accounts added.', added: 3 });
    expect(stored().map((a) => a.issuer)).toEqual(['Site1', 'Site2', 'Site3', 'issuer old']);
  });

  it('caps 620 links at 500 and says so', async () => {
    const out = await importLinkList(Array.from({ length: 620 }, (_, i) => link(i)).join('\n'), 'en');
    expect(out.kind).toBe('info');
    expect(out.message).toMatch(/ Only the first 500 links were read, out of 620\.$/);
  });

  it('names the first ten unreadable lines and an ellipsis', async () => {
    const bad = Array.from({ length: 12 }, () => 'garbage').join('\n');
    const out = await importLinkList(`${bad}\n${link(1)}`, 'en');
    expect(out.message).toContain('12 lines could not be read: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10….');
  });

  it('HOTP only is an error with its note', async () => {
    const out = await importLinkList(`${hotp}\n${hotp}`, 'en');
    expect(out).toEqual({
      kind: 'error',
      message: 'Nothing could be imported. 2 lines are counter-based (HOTP) and cannot be stored: 1, 2.',
    });
  });

  it('the same list twice adds nothing the second time', async () => {
    await importLinkList(link(1), 'en');
    const out = await importLinkList(link(1), 'en');
    expect(out).toEqual({
      kind: 'info',
      message: 'These accounts are already in your list — nothing was added.',
      added: 0,
    });
  });
});

describe('import texts', () => {
  it.each([
    [{ added: 3, unsupported: 2 }, '3 accounts added. 2 use a code type', 'info'],
    [{ added: 1, alreadyHere: 2 }, '1 account added. 2 were already in your list.', 'success'],
    [{ updated: 1 }, '1 account already in your list now shows Steam Guard codes.', 'success'],
    [{ alreadyHere: 1 }, 'These accounts are already in your list — nothing was added.', 'info'],
    [{}, 'There are no accounts in this file.', 'info'],
    [{ unreadable: 1 }, '1 entry could not be read and was skipped.', 'info'],
  ])('summary of %j', (result, start, tone) => {
    expect(fileImportSummary(result, 'en').startsWith(start)).toBe(true);
    expect(importTone(result)).toBe(tone);
  });

  it.each([
    [new ImportRejectedError('encrypted', 'Aegis'), 'This backup from Aegis is encrypted.'],
    [new ImportRejectedError('unknown-format'), "This file isn't a format we can read."],
    [new WrongExportPasswordError(), 'Wrong password for this file'],
    [new DamagedBackupFileError('x'), 'This backup file is damaged'],
    [new VaultLockedError(), 'Unlock with your password first.'],
    [new Error('boom'), 'Failed to import accounts.'],
    [new ImportRejectedError('too-large'), 'These accounts would be more than the app can keep'],
    // The host's refusal of a list too large to keep, as the storage write answers it.
    [
      'cannot write /home/u/storage-local.json: 17301504 bytes is more than the limit of 16 MiB',
      'These accounts would be more than the app can keep',
    ],
  ])('error text of %s', (error, start) => {
    expect(importErrorMessage(error, 'en').startsWith(start)).toBe(true);
  });

  it('image failures and unsupported codes', () => {
    expect(qrImageErrorMessage(new DOMException('bad', 'EncodingError'), 'en')).toMatch(
      /^That image could not be opened/,
    );
    expect(qrImageErrorMessage(new UnsupportedOTPTypeError('hotp'), 'en')).not.toBe('');
  });
});
