import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { ImportProgress } from './ImportProgress';
import { cancellableImportStep, reportImportProgress } from './progress';

describe('ImportProgress', () => {
  const root = document.createElement('div');
  afterEach(() => {
    act(() => reportImportProgress(null));
    act(() => render(null, root));
  });

  it('shows while a step runs, with its figure once it has one, and goes when it ends', () => {
    act(() => render(<ImportProgress language="en" />, root));
    expect(root.textContent).toBe('');
    act(() => reportImportProgress(0));
    expect(root.querySelector('[data-testid="import-progress"]')!.textContent).toBe('Opening the file…');
    act(() => reportImportProgress(0.424));
    expect(root.textContent).toContain('Opening the file…42%');
    act(() => reportImportProgress(7));
    expect(root.textContent).toContain('100%');
    act(() => reportImportProgress(null));
    expect(root.textContent).toBe('');
  });

  it('offers Cancel while a step that can stop runs, and pressing it stops that step', async () => {
    act(() => render(<ImportProgress language="en" />, root));
    const cancel = () => root.querySelector<HTMLButtonElement>('[data-testid="import-progress-cancel"]');
    act(() => reportImportProgress(0.1));
    expect(cancel()).toBeNull();
    let signal!: AbortSignal;
    let finish!: () => void;
    let step!: Promise<void>;
    act(() => {
      step = cancellableImportStep(
        (s) =>
          new Promise<void>((resolve) => {
            signal = s;
            finish = resolve;
          }),
      );
    });
    expect(cancel()!.textContent).toBe('Cancel');
    act(() => cancel()!.click());
    expect(signal.aborted).toBe(true);
    await act(async () => {
      finish();
      await step;
    });
    expect(cancel()).toBeNull();
  });
});
