import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { crashText, CrashScreen, recoveryFileName, recoveryText } from './recovery';
import { clockHint } from './settings';

describe('recovery copy', () => {
  it('is named by the UTC date, also just after midnight in a zone east of UTC', () => {
    // 00:30 on 5 March in UTC+2 is 22:30 on 4 March in UTC.
    expect(recoveryFileName(new Date('2026-03-05T00:30:00+02:00'))).toBe('velotide-recovery-2026-03-04.json');
  });
  it('holds the stored value as it is, or []', () => {
    const raw = [{ id: 'x', enc: 'v1.a.b' }, { broken: true }];
    expect(recoveryText(raw)).toBe(JSON.stringify(raw, null, 2));
    expect(recoveryText(undefined)).toBe('[]');
  });
});

describe('crash texts', () => {
  it('fall back to English when the table gives the key or nothing', () => {
    expect(crashText('crash.reload', (k) => k)).toBe('Reload');
    expect(crashText('crash.title', () => '')).toBe('Something went wrong');
    expect(
      crashText('crash.title', () => {
        throw new Error('no table');
      }),
    ).toBe('Something went wrong');
    expect(crashText('crash.reload', () => 'Neu laden')).toBe('Neu laden');
  });
});

describe('CrashScreen', () => {
  const host = document.createElement('div');
  afterEach(() => act(() => render(null, host)));

  it('shows the crash screen with the message when a child throws while drawing', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw new Error('table missing');
    }
    act(() =>
      render(
        <CrashScreen>
          <Broken />
        </CrashScreen>,
        host,
      ),
    );
    const screen = host.querySelector('[data-testid="crash-screen"]')!;
    expect(screen.textContent).toContain('Something went wrong');
    expect(screen.textContent).toContain('Save a copy of my accounts');
    expect(screen.textContent).toContain('table missing');
    expect(error.mock.calls.some((c) => c[0] === 'Popup crashed:')).toBe(true);
    error.mockRestore();
  });
});

describe('clockHint', () => {
  it.each([
    [null, true, 'settings.clockChecking', undefined],
    [null, false, 'settings.clockUnknown', undefined],
    [{ state: 'unknown', offsetSeconds: 0, corrected: false }, false, 'settings.clockUnknown', undefined],
    [{ state: 'ok', offsetSeconds: 2, corrected: false }, false, 'settings.clockOk', undefined],
    [{ state: 'off', offsetSeconds: -150, corrected: true }, false, 'settings.clockOff', 3],
    [{ state: 'off', offsetSeconds: 20, corrected: false }, false, 'settings.clockOffUncorrected', 1],
  ] as const)('%j, rechecking %s → %s %s', (status, rechecking, key, minutes) => {
    expect(clockHint(status, rechecking)).toEqual(minutes === undefined ? { key } : { key, minutes });
  });
});
