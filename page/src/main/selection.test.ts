import { describe, expect, it } from 'vitest';
import { account } from '../test-support/fake-host';
import { translator } from '../i18n';
import type { AccountRecord } from './records';
import {
  listedLabels,
  selectedAccounts,
  selectionStatus,
  startSelection,
  toggleAllShown,
  toggleSelected,
} from './selection';

const list = 'abcdefg'
  .split('')
  .map((id) => account(id, 'JBSWY3DPEHPK3PXP', { issuer: id.toUpperCase(), name: '' }) as AccountRecord);
const t = translator('en');
const ids = (s: { ids: ReadonlySet<string> }) => [...s.ids].sort().join('');

describe('selection', () => {
  it.each([
    ['none selected: selects every shown row', '', 'abc', 'abc'],
    ['some selected: selects the rest', 'b', 'abc', 'abc'],
    ['all shown selected: unselects only them', 'abcf', 'abc', 'f'],
  ])('%s', (_, before, shown, after) => {
    const s = startSelection(before.split('').filter(Boolean));
    expect(
      ids(
        toggleAllShown(
          s,
          list.filter((a) => shown.includes(a.id)),
        ),
      ),
    ).toBe(after);
  });

  it('a click toggles one row', () => {
    const s = toggleSelected(toggleSelected(startSelection(['a']), 'b'), 'a');
    expect(ids(s)).toBe('b');
  });

  it('keeps the list order of the chosen accounts', () => {
    expect(selectedAccounts(startSelection(['e', 'a', 'c']), list).map((a) => a.id)).toEqual(['a', 'c', 'e']);
  });

  it.each([
    [2, 'A, B'],
    [5, 'A, B, C, D, E'],
    [7, 'A, B, C, D, E +2'],
  ])('%i labels read "%s"', (n, text) => {
    expect(listedLabels(list.slice(0, n))).toBe(text);
  });

  it.each([
    [[], 'Home', 'Pick accounts for Home'],
    [['a'], 'Home', '1 selected'],
    [[], null, '0 selected'],
    [['a', 'b'], null, '2 selected'],
  ])('status for %j with target %s', (chosen, target, text) => {
    expect(selectionStatus(startSelection(chosen as string[], target as string | null), t)).toBe(text);
  });
});
