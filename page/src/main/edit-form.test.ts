import { describe, expect, it } from 'vitest';
import { account } from '../test-support/fake-host';
import { editFieldsOf, editOutcome, isRepairMode } from './edit-form';
import type { AccountRecord } from './records';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';
// A Steam shared secret as Steam's files hold it: 20 bytes of base64.
const STEAM_B64 = 'AAECAwQFBgcICQoLDA0ODxAREhM=';
const STEAM_B32 = 'AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQT';

const ok = account('ok', A, { group: 'Work', groupRank: 0 }) as AccountRecord;
const broken = account('broken', 'not a secret!') as AccountRecord;
const steamBroken = account('steam', '??', { type: 'steam', digits: 5 }) as AccountRecord;
const other = account('other', B) as AccountRecord;
const all = [ok, broken, steamBroken, other];

const fields = (a: AccountRecord, change: Partial<ReturnType<typeof editFieldsOf>> = {}) => ({
  ...editFieldsOf(a),
  ...change,
});

describe('editOutcome', () => {
  it.each<[string, AccountRecord, Partial<ReturnType<typeof editFieldsOf>>, unknown]>([
    ['unchanged: an empty patch', ok, {}, { patch: {} }],
    ['a blank name is refused', ok, { name: '   ' }, { error: { field: 'name', key: 'edit.nameRequired' } }],
    ['the name is trimmed', ok, { name: '  new name ' }, { patch: { name: 'new name' } }],
    ['the issuer goes in as typed', ok, { issuer: ' Acme ' }, { patch: { issuer: ' Acme ' } }],
    ['a group differing only by spaces is no change', ok, { group: ' Work ' }, { patch: {} }],
    ['a new group is trimmed', ok, { group: ' Home ' }, { patch: { group: 'Home' } }],
    ['an empty group removes it', ok, { group: '  ' }, { patch: { group: undefined } }],
    ['a valid secret cannot be changed', ok, { secret: B }, { patch: {} }],
    [
      'repair: a short secret',
      broken,
      { secret: 'JBSWY3DP' },
      { error: { field: 'secret', key: 'addAccount.errorInvalidSecret' } },
    ],
    [
      'repair: not base32',
      broken,
      { secret: 'hello world 1!' },
      { error: { field: 'secret', key: 'addAccount.errorInvalidSecret' } },
    ],
    [
      'repair: another account secret',
      broken,
      { secret: 'gezd gnbv gy3t qojq' },
      { error: { field: 'secret', key: 'edit.secretDuplicate' } },
    ],
    [
      'repair: the secret is cleaned',
      broken,
      { secret: 'mfrg gzdf mztw q2lk' },
      { patch: { secret: 'MFRGGZDFMZTWQ2LK' } },
    ],
    ['repair: untouched secret is no change', broken, {}, { patch: {} }],
    ['repair: Steam base64 becomes base32', steamBroken, { secret: STEAM_B64 }, { patch: { secret: STEAM_B32 } }],
    [
      'a record without an issuer, left empty: no change',
      { ...ok, issuer: undefined } as unknown as AccountRecord,
      {},
      { patch: {} },
    ],
    [
      'a record without an issuer gets one',
      { ...ok, issuer: undefined } as unknown as AccountRecord,
      { issuer: 'Acme' },
      { patch: { issuer: 'Acme' } },
    ],
    [
      'the name check comes before the secret',
      broken,
      { name: '', secret: 'x' },
      { error: { field: 'name', key: 'edit.nameRequired' } },
    ],
  ])('%s', (_, a, change, want) => {
    expect(editOutcome(a, fields(a, change), all)).toEqual(want);
  });

  it('repair mode only for a secret that cannot make codes', () => {
    expect([ok, broken, steamBroken].map(isRepairMode)).toEqual([false, true, true]);
  });
});
