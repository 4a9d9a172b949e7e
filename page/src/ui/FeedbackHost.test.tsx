import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, promptDialog, resetFeedback, toast } from './feedback';
import { FeedbackHost } from './FeedbackHost';

let host: HTMLElement;
beforeEach(() => {
  resetFeedback();
  host = document.createElement('div');
  document.body.appendChild(host);
  act(() => render(<FeedbackHost />, host));
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  resetFeedback();
});

const opts = { title: 'Title', body: 'Body', confirmLabel: 'Yes', cancelLabel: 'No' };

describe('FeedbackHost', () => {
  it('shows error toasts first in an alert region, others in a polite one, with the count badge', () => {
    act(() => {
      toast('info', 'Saved');
      toast('error', 'Broken');
      toast('error', 'Broken');
    });
    expect(host.querySelector('[role="alert"]')!.textContent).toContain('Broken×2');
    expect(host.querySelector('[role="status"]')!.textContent).toContain('Saved');
  });

  it('in the dark theme a toast and its undo action sit on a dark surface', () => {
    act(() => void toast('info', 'Deleted', { action: { label: 'Undo', run: () => {} } }));
    const view = host.querySelector('[data-testid="toast"]')!;
    const dark = (el: Element) => [...el.classList].filter((c) => c.startsWith('dark:'));
    expect(dark(view)).toEqual(expect.arrayContaining(['dark:bg-dark-700/95', 'dark:text-gray-100']));
    const light = /^dark:(bg-(gray|neutral)-(50|100|200)|text-(gray|neutral)-(700|800|900)|text-accent-700)/;
    for (const el of [view, ...view.querySelectorAll('*')]) expect(dark(el).filter((c) => light.test(c))).toEqual([]);
  });

  it('the action button dismisses the toast and runs the action', () => {
    const run = vi.fn();
    act(() => void toast('info', 'Deleted', { action: { label: 'Undo', run } }));
    act(() => (host.querySelector('[data-testid="toast"] button') as HTMLButtonElement).click());
    expect(run).toHaveBeenCalledTimes(1);
    expect(host.querySelector('[data-testid="toast"]')).toBeNull();
  });

  it('a prompt over a confirm answers the confirm with false, and closing it focuses the element before the confirm', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    let confirmed: Promise<boolean>;
    act(() => void (confirmed = confirmDialog(opts)));
    expect(host.querySelector('[role="alertdialog"]')).not.toBeNull();
    expect(document.activeElement!.textContent).toBe('No');
    let prompted: Promise<string | null>;
    act(() => void (prompted = promptDialog({ ...opts, defaultValue: 'abc' })));
    await expect(confirmed!).resolves.toBe(false);
    expect(host.querySelector('[role="alertdialog"]')).toBeNull();
    const field = host.querySelector('[role="dialog"] input') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await expect(prompted!).resolves.toBeNull();
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('Enter in an empty one-line prompt answers the empty text; its confirm button is disabled', async () => {
    let answer: Promise<string | null>;
    act(() => void (answer = promptDialog(opts)));
    const buttons = host.querySelectorAll<HTMLButtonElement>('[role="dialog"] button');
    expect(buttons[1].disabled).toBe(true);
    const field = host.querySelector('[role="dialog"] input') as HTMLInputElement;
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
    await expect(answer!).resolves.toBe('');
  });

  it('Tab cycles inside the dialog', () => {
    act(() => void confirmDialog({ ...opts, danger: true }));
    const [cancel, ok] = host.querySelectorAll<HTMLButtonElement>('[role="alertdialog"] button');
    expect(ok.className).toContain('bg-red-600');
    ok.focus();
    act(() => void ok.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(cancel);
    act(() => void cancel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(ok);
  });
});
