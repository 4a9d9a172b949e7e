import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  confirmDialog,
  dismissToast,
  feedbackState,
  pauseToasts,
  promptDialog,
  resetFeedback,
  resumeToasts,
  saveErrorKey,
  toast,
  toastDuration,
  toastRemaining,
} from './feedback';

beforeEach(() => {
  vi.useFakeTimers();
  resetFeedback();
});
afterEach(() => {
  resetFeedback();
  vi.useRealTimers();
});

describe('toastDuration', () => {
  it.each([
    ['info', 'x'.repeat(10), false, 4000],
    ['info', 'x'.repeat(100), false, 7000],
    ['success', 'x'.repeat(400), false, 20000],
    ['error', 'short', false, 6000],
    ['error', 'x'.repeat(120), false, 8000],
    ['info', 'short', true, 10000],
    ['error', 'x'.repeat(400), true, 20000],
  ] as const)('%s of %s chars, action %s: %i ms', (kind, message, action, ms) => {
    expect(toastDuration(kind, message, action)).toBe(ms);
  });
});

describe('toast', () => {
  it('merges the same message without action into one toast with a count, restarting its timer', () => {
    const id = toast('error', 'Disk full');
    vi.advanceTimersByTime(5000);
    expect(toast('error', 'Disk full')).toBe(id);
    expect(toast('error', 'Disk full')).toBe(id);
    expect(feedbackState().toasts).toHaveLength(1);
    expect(feedbackState().toasts[0].count).toBe(3);
    vi.advanceTimersByTime(5000);
    expect(feedbackState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1001);
    expect(feedbackState().toasts).toHaveLength(0);
  });

  it('never merges a toast with an action', () => {
    const action = { label: 'Undo', run: () => {} };
    toast('info', 'Deleted', { action });
    toast('info', 'Deleted', { action });
    expect(feedbackState().toasts).toHaveLength(2);
  });

  it('a fourth toast removes the oldest one without action', () => {
    const a = toast('info', 'a');
    const b = toast('info', 'b');
    const c = toast('info', 'c');
    const d = toast('info', 'd');
    expect(feedbackState().toasts.map((t) => t.id)).toEqual([b, c, d]);
    expect(feedbackState().toasts.some((t) => t.id === a)).toBe(false);
  });

  it('with three action toasts, a fourth without action removes the oldest of them, never itself', () => {
    const run = () => {};
    const a = toast('info', 'a', { action: { label: 'x', run } });
    const b = toast('info', 'b', { action: { label: 'x', run } });
    const c = toast('info', 'c', { action: { label: 'x', run } });
    const d = toast('success', 'd');
    expect(feedbackState().toasts.map((t) => t.id)).toEqual([b, c, d]);
    expect(feedbackState().toasts.some((t) => t.id === a)).toBe(false);
  });

  it('pausing with 800 ms left and resuming gives 1500 ms', () => {
    const id = toast('info', 'x'.repeat(10));
    vi.advanceTimersByTime(3200);
    pauseToasts();
    expect(toastRemaining(id)).toBe(800);
    vi.advanceTimersByTime(60000);
    expect(feedbackState().toasts).toHaveLength(1);
    resumeToasts();
    vi.advanceTimersByTime(1499);
    expect(feedbackState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(feedbackState().toasts).toHaveLength(0);
  });

  it('dismissing the last toast while paused clears the pause, so the next timer starts at once', () => {
    const id = toast('info', 'one');
    pauseToasts();
    dismissToast(id);
    toast('info', 'two');
    vi.advanceTimersByTime(4000);
    expect(feedbackState().toasts).toHaveLength(0);
  });
});

describe('dialogs', () => {
  it('a new dialog settles the one before it: a confirm with false, a prompt with null', async () => {
    const first = confirmDialog({ title: 'A', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    const second = promptDialog({ title: 'B', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    await expect(first).resolves.toBe(false);
    const third = confirmDialog({ title: 'C', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    await expect(second).resolves.toBeNull();
    expect(feedbackState().dialog?.title).toBe('C');
    feedbackState().dialog!.resolve(true);
    await expect(third).resolves.toBe(true);
    expect(feedbackState().dialog).toBeNull();
  });

  it('a replaced request answers only once, and its resolve does not close the newer dialog', async () => {
    const first = confirmDialog({ title: 'A', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    const stale = feedbackState().dialog!;
    void promptDialog({ title: 'B', confirmLabel: 'OK', cancelLabel: 'Cancel' });
    stale.resolve(true);
    await expect(first).resolves.toBe(false);
    expect(feedbackState().dialog?.title).toBe('B');
  });
});

describe('saveErrorKey', () => {
  it('names the locked vault, else the save failure', () => {
    const locked = Object.assign(new Error('Vault is locked'), { name: 'VaultLockedError' });
    expect(saveErrorKey(locked)).toBe('restore.locked');
    expect(saveErrorKey(new Error('disk'))).toBe('addAccount.errorSaveFailed');
  });
});
