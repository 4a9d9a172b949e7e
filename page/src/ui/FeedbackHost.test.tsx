import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog, promptDialog, resetFeedback, toast } from './feedback';
import { DEVICE_UNLOCK_LAYER } from '../vault/device-unlock/screen';
import { DIALOG_LAYER, FeedbackHost, TOAST_LAYER, toastTop } from './FeedbackHost';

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
    expect(document.querySelector('[role="alert"]')!.textContent).toContain('Broken×2');
    expect(document.querySelector('[role="status"]')!.textContent).toContain('Saved');
  });

  it('in the dark theme a toast and its undo action sit on a dark surface', () => {
    act(() => void toast('info', 'Deleted', { action: { label: 'Undo', run: () => {} } }));
    const view = document.querySelector('[data-testid="toast"]')!;
    const dark = (el: Element) => [...el.classList].filter((c) => c.startsWith('dark:'));
    expect(dark(view)).toEqual(expect.arrayContaining(['dark:bg-dark-700/95', 'dark:text-gray-100']));
    const light = /^dark:(bg-(gray|neutral)-(50|100|200)|text-(gray|neutral)-(700|800|900)|text-accent-700)/;
    for (const el of [view, ...view.querySelectorAll('*')]) expect(dark(el).filter((c) => light.test(c))).toEqual([]);
  });

  it('the action button dismisses the toast and runs the action', () => {
    const run = vi.fn();
    act(() => void toast('info', 'Deleted', { action: { label: 'Undo', run } }));
    act(() => (document.querySelector('[data-testid="toast"] button') as HTMLButtonElement).click());
    expect(run).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-testid="toast"]')).toBeNull();
  });

  it('a prompt over a confirm answers the confirm with false, and closing it focuses the element before the confirm', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    let confirmed: Promise<boolean>;
    act(() => void (confirmed = confirmDialog(opts)));
    expect(document.querySelector('[role="alertdialog"]')).not.toBeNull();
    expect(document.activeElement!.textContent).toBe('No');
    let prompted: Promise<string | null>;
    act(() => void (prompted = promptDialog({ ...opts, defaultValue: 'abc' })));
    await expect(confirmed!).resolves.toBe(false);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    const field = document.querySelector('[role="dialog"] input') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    act(
      () =>
        void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })),
    );
    await expect(prompted!).resolves.toBeNull();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('Enter in an empty one-line prompt answers the empty text; its confirm button is disabled', async () => {
    let answer: Promise<string | null>;
    act(() => void (answer = promptDialog(opts)));
    const buttons = document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button');
    expect(buttons[1].disabled).toBe(true);
    const field = document.querySelector('[role="dialog"] input') as HTMLInputElement;
    act(
      () => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })),
    );
    await expect(answer!).resolves.toBe('');
  });

  it('Tab cycles inside the dialog', () => {
    act(() => void confirmDialog({ ...opts, danger: true }));
    const [cancel, ok] = document.querySelectorAll<HTMLButtonElement>('[role="alertdialog"] button');
    expect(ok.className).toContain('bg-red-600');
    ok.focus();
    act(() => void ok.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(cancel);
    act(
      () =>
        void cancel.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }),
        ),
    );
    expect(document.activeElement).toBe(ok);
  });
});

describe('one host above every layer', () => {
  it('draws each toast and dialog once however many screens hold a host, and hands over when the first goes', () => {
    const second = document.createElement('div');
    document.body.appendChild(second);
    act(() => render(<FeedbackHost />, second));
    act(() => {
      toast('info', 'Saved');
      void confirmDialog(opts);
    });
    expect(document.querySelectorAll('[data-testid="toast"]')).toHaveLength(1);
    expect(document.querySelectorAll('[data-testid="dialog"]')).toHaveLength(1);
    // Neither screen's box holds them: they live in a layer of their own.
    expect(host.querySelector('[data-testid="toast"]')).toBeNull();
    expect(second.querySelector('[data-testid="toast"]')).toBeNull();
    act(() => render(null, host));
    expect(document.querySelectorAll('[data-testid="toast"]')).toHaveLength(1);
    expect(document.querySelectorAll('[data-testid="dialog"]')).toHaveLength(1);
    act(() => render(null, second));
    second.remove();
    expect(document.querySelectorAll('[data-testid="toast"]')).toHaveLength(0);
  });

  it('sits above the full-window screens', () => {
    act(() => {
      toast('info', 'Saved');
      void confirmDialog(opts);
    });
    const z = (el: Element | null) => Number((el as HTMLElement).style.zIndex);
    expect(z(document.querySelector('[data-testid="toast-stack"]'))).toBe(TOAST_LAYER);
    expect(z(document.querySelector('[data-testid="dialog"]')!.parentElement)).toBe(DIALOG_LAYER);
    expect(Math.min(TOAST_LAYER, DIALOG_LAYER)).toBeGreaterThan(DEVICE_UNLOCK_LAYER);
  });
});

describe('toastTop', () => {
  const stack = { left: 100, right: 300, height: 40 };
  const box = (top: number, bottom: number, left = 0, right = 400) => ({ top, bottom, left, right });
  it.each<[string, ReturnType<typeof box>[], number]>([
    ['no control in the way: the usual place', [box(0, 100)], 500],
    ['a control beside the stack does not count', [box(480, 560, 320, 400)], 500],
    ['a button under the usual place: the nearest free place', [box(490, 530)], 530],
    ['buttons down to the bottom: the nearest free place above', [box(490, 592)], 450],
    ['controls everywhere: the usual place', [box(0, 600)], 500],
  ])('%s', (_, controls, expected) => {
    const top = toastTop(stack, controls, 600, 500);
    expect(top).toBe(expected);
    if (controls[0].bottom - controls[0].top < 600)
      for (const c of controls)
        expect(c.right <= stack.left || c.left >= stack.right || c.bottom <= top || c.top >= top + stack.height).toBe(
          true,
        );
  });
});
