import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account } from '../test-support/fake-host';
import type { AccountRecord } from './records';
import { startSelection } from './selection';
import { SelectionBar } from './selection-bar';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const shown = ['a', 'b'].map((id) => account(id, 'JBSWY3DPEHPK3PXP') as AccountRecord);
const q = (id: string) => host.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`);

function bar(chosen: string[], target: string | null) {
  const on = { onClose: vi.fn(), onToggleAll: vi.fn(), onDelete: vi.fn(), onMove: vi.fn(), onNewGroup: vi.fn() };
  act(() =>
    render(
      <SelectionBar
        selection={startSelection(chosen, target)}
        shown={shown}
        groups={['Work', 'Home']}
        language="en"
        {...on}
      />,
      host,
    ),
  );
  return on;
}

describe('SelectionBar', () => {
  it.each<[string[], string | null, string, string, boolean, boolean | null]>([
    [[], 'Home', 'Pick accounts for Home', 'Move to Home', true, null],
    [['a'], 'Home', '1 selected', 'Move to Home', false, null],
    [[], null, '0 selected', 'Move to group', true, true],
    [['a', 'b'], null, '2 selected', 'Move to group', false, false],
  ])('%j for %s', (chosen, target, status, move, moveDisabled, deleteDisabled) => {
    bar(chosen, target);
    expect(host.querySelector('[role="status"]')!.textContent).toBe(status);
    expect([q('select-move')!.textContent, q('select-move')!.disabled]).toEqual([move, moveDisabled]);
    expect(q('select-delete')?.disabled ?? null).toBe(deleteDisabled);
    expect(q('select-all')!.textContent).toBe(chosen.length === 2 ? 'Select none' : 'Select all');
  });

  it('with a target, the move button moves there', () => {
    const on = bar(['a'], 'Home');
    act(() => q('select-move')!.click());
    expect(on.onMove).toHaveBeenCalledWith('Home');
  });

  it('without one, it opens the groups, No group and New group…', () => {
    const on = bar(['a'], null);
    act(() => q('select-move')!.click());
    const items = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="context-menu"] [role="menuitem"]')];
    expect(items.map((b) => b.textContent)).toEqual(['Work', 'Home', 'No group', 'New group…']);
    act(() => items[2].click());
    expect(on.onMove).toHaveBeenCalledWith('');
    act(() => q('select-move')!.click());
    act(() =>
      [...document.querySelectorAll<HTMLButtonElement>('[data-testid="context-menu"] [role="menuitem"]')][3].click(),
    );
    expect(on.onNewGroup).toHaveBeenCalledTimes(1);
  });
});
