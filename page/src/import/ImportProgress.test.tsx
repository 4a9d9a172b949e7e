import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { ImportProgress } from './ImportProgress';
import { reportImportProgress } from './progress';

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
});
