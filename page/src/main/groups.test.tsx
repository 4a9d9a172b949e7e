import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GROUP_DRAG_TYPE, GroupTabs } from './groups';

// The test DOM lacks the drag handler properties, under which names the UI
// framework picks the lower-case event names a browser uses.
for (const name of ['ondragstart', 'ondragover', 'ondrop', 'ondragleave']) {
  if (!(name in HTMLElement.prototype))
    Object.defineProperty(HTMLElement.prototype, name, { value: null, writable: true });
}

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const groups = [
  { name: 'Work', count: 3 },
  { name: 'Home', count: 2 },
  { name: 'Bank', count: 1 },
];

describe('GroupTabs', () => {
  it('shows All, the groups, No group only when some are ungrouped; the active chip is pressed', () => {
    const onChange = vi.fn();
    act(() =>
      render(
        <GroupTabs groups={groups} ungroupedCount={0} totalCount={6} active="Home" onChange={onChange} language="en" />,
        host,
      ),
    );
    const chips = [...host.querySelectorAll('[data-testid="group-tab"]')];
    expect(chips.map((c) => c.textContent)).toEqual(['All6', 'Work3', 'Home2', 'Bank1']);
    expect(chips.map((c) => c.getAttribute('aria-pressed'))).toEqual(['false', 'false', 'true', 'false']);
    act(() => (chips[0] as HTMLButtonElement).click());
    expect(onChange).toHaveBeenCalledWith(null);
    act(() =>
      render(
        <GroupTabs groups={groups} ungroupedCount={2} totalCount={8} active="" onChange={onChange} language="en" />,
        host,
      ),
    );
    const last = [...host.querySelectorAll('[data-testid="group-tab"]')].pop()!;
    expect(last.textContent).toBe('No group2');
    expect(last.getAttribute('aria-pressed')).toBe('true');
  });

  it('dropping a group chip on another reports the new order', () => {
    const onReorder = vi.fn();
    act(() =>
      render(
        <GroupTabs
          groups={groups}
          ungroupedCount={0}
          totalCount={6}
          active={null}
          onChange={() => {}}
          onReorder={onReorder}
          language="en"
        />,
        host,
      ),
    );
    const bank = [...host.querySelectorAll('[data-testid="group-tab"]')][3];
    expect(bank.getAttribute('draggable')).toBe('true');
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { types: [GROUP_DRAG_TYPE], getData: () => 'Work' } });
    act(() => void bank.dispatchEvent(drop));
    expect(onReorder).toHaveBeenCalledWith(['Home', 'Bank', 'Work']);
  });

  it.each([
    [
      'a right click',
      (chip: Element) =>
        chip.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 })),
    ],
    [
      'Shift+F10',
      (chip: Element) =>
        chip.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true, cancelable: true }),
        ),
    ],
  ])('%s on a group chip offers rename and delete; All and No group have no menu', (_, open) => {
    const onRename = vi.fn();
    const onDelete = vi.fn();
    act(() =>
      render(
        <GroupTabs
          groups={groups}
          ungroupedCount={1}
          totalCount={7}
          active={null}
          onChange={() => {}}
          onRename={onRename}
          onDelete={onDelete}
          language="en"
        />,
        host,
      ),
    );
    const chips = [...host.querySelectorAll('[data-testid="group-tab"]')];
    const items = () => [...document.querySelectorAll('[data-testid="context-menu"] [role="menuitem"]')];
    for (const plain of [chips[0], chips[chips.length - 1]]) {
      act(() => void open(plain));
      expect(items()).toHaveLength(0);
    }
    act(() => void open(chips[2]));
    expect(items().map((b) => b.textContent)).toEqual(['Rename group', 'Delete group']);
    act(() => (items()[1] as HTMLButtonElement).click());
    expect(onDelete).toHaveBeenCalledWith('Home');
    expect(items()).toHaveLength(0);
    act(() => void open(chips[1]));
    act(() => (items()[0] as HTMLButtonElement).click());
    expect(onRename).toHaveBeenCalledWith('Work');
  });
});
