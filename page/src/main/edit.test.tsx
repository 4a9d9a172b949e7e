import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account } from '../test-support/fake-host';
import { EditAccountDialog } from './edit';
import type { AccountRecord } from './records';
import { eventually } from '../test-support/wait';

const A = 'JBSWY3DPEHPK3PXP';
const B = 'GEZDGNBVGY3TQOJQ';

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const q = <T extends Element = HTMLInputElement>(id: string) => host.querySelector<T>(`[data-testid="${id}"]`) as T;
const type = (id: string, value: string) =>
  act(() => {
    const el = q(id);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
// Saves, then waits for `outcome` (an expect) to hold.
const save = async (outcome: () => unknown) => {
  await act(async () => q<HTMLButtonElement>('edit-save').click());
  await eventually(outcome);
};

function open(a: AccountRecord, onSave = vi.fn(async () => {}), others: AccountRecord[] = []) {
  const onClose = vi.fn();
  act(() =>
    render(
      <EditAccountDialog
        account={a}
        onClose={onClose}
        onSave={onSave}
        language="en"
        groups={['Work']}
        accounts={[a, ...others]}
      />,
      host,
    ),
  );
  return { onClose, onSave };
}

describe('EditAccountDialog', () => {
  it('starts with the account, hides the secret behind dots, and shows it on request', () => {
    open(account('a', A, { group: 'Work' }) as AccountRecord);
    expect([q('edit-name').value, q('edit-issuer').value, q('edit-secret').value]).toEqual([
      'name a',
      'issuer a',
      '•'.repeat(16),
    ]);
    expect(q('edit-secret').readOnly).toBe(true);
    const show = q<HTMLButtonElement>('edit-show-secret');
    expect([show.getAttribute('aria-label'), show.getAttribute('aria-pressed')]).toEqual(['Show secret key', 'false']);
    act(() => show.click());
    expect([q('edit-secret').value, show.getAttribute('aria-pressed')]).toEqual([A, 'true']);
    expect(q('edit-secret-hint')).toBeNull();
  });

  it('an unchanged sheet closes without saving', async () => {
    const { onClose, onSave } = open(account('a', A) as AccountRecord);
    await save(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onSave).not.toHaveBeenCalled();
  });

  it('a blank name is marked and nothing is saved', async () => {
    const { onClose, onSave } = open(account('a', A) as AccountRecord);
    type('edit-name', '  ');
    await save(() => expect(q('edit-name-error')?.textContent).toBe('Please enter a name.'));
    expect(q('edit-name').getAttribute('aria-invalid')).toBe('true');
    expect([onSave.mock.calls.length, onClose.mock.calls.length]).toEqual([0, 0]);
  });

  it('saves the changes and closes', async () => {
    const { onClose, onSave } = open(account('a', A) as AccountRecord);
    type('edit-name', ' Ana ');
    await save(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onSave).toHaveBeenCalledWith('a', { name: 'Ana' });
  });

  it('a failed save keeps the sheet open and can be tried again', async () => {
    const onSave = vi.fn(async () => {
      throw new Error('disk full');
    });
    const { onClose } = open(account('a', A) as AccountRecord, onSave);
    type('edit-name', 'Ana');
    // Tried, and the button free again: the failure has been dealt with.
    await save(() => {
      expect(onSave).toHaveBeenCalledTimes(1);
      expect(q<HTMLButtonElement>('edit-save').disabled).toBe(false);
    });
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['a short secret', 'JBSWY3DP', 'Invalid secret key. Must be Base32 encoded.'],
    ['the secret of another account', B.toLowerCase(), 'Another account in your list already uses this secret key.'],
  ])('repair mode: %s is refused', async (_, secret, message) => {
    const { onSave } = open(account('a', 'bad!') as AccountRecord, undefined, [account('b', B) as AccountRecord]);
    expect(q('edit-secret-hint').textContent).toBe("Paste the account's secret key to repair its codes.");
    type('edit-secret', secret);
    await save(() => expect(q('edit-secret-error')?.textContent).toBe(message));
    expect(q('edit-secret-hint')).toBeNull();
    expect(onSave).not.toHaveBeenCalled();
  });
});
