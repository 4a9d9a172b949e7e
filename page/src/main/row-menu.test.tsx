import { describe, expect, it, vi } from 'vitest';
import { account } from '../test-support/fake-host';
import { translator } from '../i18n';
import type { ContextMenuItem } from '../ui/widgets';
import type { AccountRecord } from './records';
import { rowMenuItems, type RowMenuHandlers } from './row-menu';

const t = translator('en');
const A = 'JBSWY3DPEHPK3PXP';
const handlers = (share = true): RowMenuHandlers => ({
  copy: vi.fn(),
  pin: vi.fn(),
  showGroups: vi.fn(),
  select: vi.fn(),
  edit: vi.fn(),
  remove: vi.fn(),
  move: vi.fn(),
  newGroup: vi.fn(),
  ...(share ? { share: vi.fn() } : {}),
});
const labels = (items: ContextMenuItem[]) =>
  items.map((i) => (i === 'separator' ? '—' : `${i.label}${i.checked ? ' ✓' : ''}${i.danger ? ' !' : ''}`));
const pick = (items: ContextMenuItem[], label: string) => {
  const item = items.find((i) => i !== 'separator' && i.label === label);
  if (!item || item === 'separator') throw new Error(`no ${label}`);
  item.onSelect();
};

describe('rowMenuItems', () => {
  it.each<[string, Record<string, unknown>, string, boolean, string[]]>([
    [
      'a standard account',
      {},
      A,
      true,
      ['Copy code', 'Pin to top', 'Move to group', 'Select', '—', 'Share codes', 'Edit account', 'Delete account !'],
    ],
    [
      'a pinned one',
      { pinned: true },
      A,
      true,
      ['Copy code', 'Unpin', 'Move to group', 'Select', '—', 'Share codes', 'Edit account', 'Delete account !'],
    ],
    [
      'a Steam account: no share',
      { type: 'steam', digits: 5 },
      A,
      true,
      ['Copy code', 'Pin to top', 'Move to group', 'Select', '—', 'Edit account', 'Delete account !'],
    ],
    [
      'no code: no copy, no share',
      {},
      'bad!',
      true,
      ['Pin to top', 'Move to group', 'Select', '—', 'Edit account', 'Delete account !'],
    ],
    [
      'sharing not offered',
      {},
      A,
      false,
      ['Copy code', 'Pin to top', 'Move to group', 'Select', '—', 'Edit account', 'Delete account !'],
    ],
  ])('%s', (_, extra, secret, share, want) => {
    expect(labels(rowMenuItems(account('a', secret, extra) as AccountRecord, 'main', [], t, handlers(share)))).toEqual(
      want,
    );
  });

  it.each([
    ['in a group', { group: ' Home ' }, ['Work', 'Home ✓', 'No group', '—', 'New group…']],
    ['in no group', {}, ['Work', 'Home', 'No group ✓', '—', 'New group…']],
  ])('the groups page of an account %s', (_, extra, want) => {
    expect(
      labels(rowMenuItems(account('a', A, extra) as AccountRecord, 'groups', ['Work', 'Home'], t, handlers())),
    ).toEqual(want);
  });

  it('each entry calls its handler', () => {
    const on = handlers();
    const pinned = account('a', A, { pinned: true }) as AccountRecord;
    const main = rowMenuItems(pinned, 'main', [], t, on);
    for (const label of [
      'Copy code',
      'Unpin',
      'Move to group',
      'Select',
      'Share codes',
      'Edit account',
      'Delete account',
    ])
      pick(main, label);
    const groups = rowMenuItems(pinned, 'groups', ['Work'], t, on);
    pick(groups, 'Work');
    pick(groups, 'No group');
    pick(groups, 'New group…');
    expect(on.pin).toHaveBeenCalledWith(false);
    expect((on.move as ReturnType<typeof vi.fn>).mock.calls).toEqual([['Work'], ['']]);
    for (const f of [on.copy, on.showGroups, on.select, on.share!, on.edit, on.remove, on.newGroup])
      expect(f).toHaveBeenCalledTimes(1);
  });
});
