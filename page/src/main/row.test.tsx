import { options, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { colorForText } from '../codes/secrets';
import { accountLabel, AccountRow, avatarColour, contrastTextColor, CountdownRing, displayCode } from './row';
import type { AccountRecord } from './records';
import { CodeTicker, tickDelay, useAccountCode } from './ticker';

const base: AccountRecord = {
  id: 'a1',
  issuer: 'GitHub',
  name: 'octo',
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1,
};

describe('accountLabel', () => {
  it.each([
    [{ issuer: 'GitHub', name: 'octo' }, 'GitHub: octo'],
    [{ issuer: 'GitHub', name: 'github' }, 'GitHub'],
    [{ issuer: ' GitHub ', name: '  ' }, 'GitHub'],
    [{ issuer: '', name: ' alice ' }, 'alice'],
    [{ issuer: 42, name: 'bob' }, 'bob'],
    [{ issuer: 'Mail', name: undefined }, 'Mail'],
  ])('%j → %j', (account, label) => {
    expect(accountLabel(account)).toBe(label);
  });
});

describe('contrastTextColor', () => {
  it.each([
    ['#ffffff', '#000000'],
    ['#000000', '#ffffff'],
    ['#f59e0b', '#000000'],
    ['#3b82f6', '#ffffff'],
    ['#10b981', '#000000'],
    ['#8b5cf6', '#ffffff'],
    ['ffff00', '#000000'],
    ['#fff', '#ffffff'],
    ['', '#ffffff'],
  ])('%s → %s', (colour, text) => {
    expect(contrastTextColor(colour)).toBe(text);
  });
});

describe('displayCode', () => {
  it.each([
    ['123456', false, '123 456'],
    ['1234567', false, '123 456 7'],
    ['12345678', false, '123 456 78'],
    ['BCDFG', true, 'BCDFG'],
  ])('%s (steam %s) → %s', (code, steam, shown) => {
    expect(displayCode(code, steam)).toBe(shown);
  });
});

describe('avatarColour', () => {
  it('is the same for the same issuer, name and id without a colour', () => {
    expect(avatarColour(base)).toBe(colorForText('GitHub:octo:a1'));
    expect(avatarColour({ ...base })).toBe(avatarColour(base));
    expect(avatarColour({ ...base, color: '#123456' })).toBe('#123456');
  });
});

describe('tickDelay', () => {
  it.each([
    [0, 1015],
    [1_700_000_000_000, 1015],
    [999, 16],
    [1_700_000_000_999, 16],
    [500, 515],
    [-1, 16],
  ])('at %i → %i ms', (t, delay) => {
    expect(tickDelay(t)).toBe(delay);
  });
});

describe('components', () => {
  let host: HTMLElement;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => {
    act(() => render(null, host));
    host.remove();
    vi.useRealTimers();
  });

  it('a 60-second ring at 30 seconds shows half a circle', () => {
    act(() => render(<CountdownRing remaining={30} period={60} />, host));
    const arc = host.querySelector('[data-testid="ring-arc"]')!;
    const dash = Number(arc.getAttribute('stroke-dasharray'));
    expect(Number(arc.getAttribute('stroke-dashoffset'))).toBeCloseTo(dash / 2, 6);
    expect(host.textContent).toBe('30');
  });

  it('a ring with a bad period counts against 30 and turns red at 5 seconds', () => {
    act(() => render(<CountdownRing remaining={5} period={Number.NaN} />, host));
    expect(host.querySelector('[data-testid="countdown-ring"]')!.getAttribute('data-period')).toBe('30');
    expect(host.querySelector('[data-testid="ring-arc"]')!.getAttribute('class')).toContain('stroke-red-500');
    act(() => render(<CountdownRing remaining={6} period={30} />, host));
    expect(host.querySelector('[data-testid="ring-arc"]')!.getAttribute('class')).not.toContain('stroke-red-500');
  });

  it('a bad secret shows "accounts.invalidSecret", no ring, no share, and keeps edit and delete', () => {
    const onEdit = vi.fn();
    const onDelete = vi.fn();
    const bad = { ...base, secret: '!!!' };
    act(() =>
      render(<AccountRow account={bad} language="en" onEdit={onEdit} onDelete={onDelete} onShare={() => {}} />, host),
    );
    expect(host.querySelector('[data-testid="invalid-secret"]')!.textContent).toBe('Invalid secret key');
    expect(host.querySelector('[data-testid="countdown-ring"]')).toBeNull();
    expect(host.querySelector('[aria-label="Share codes"]')).toBeNull();
    (host.querySelector('[aria-label="Edit account"]') as HTMLButtonElement).click();
    (host.querySelector('[aria-label="Delete account"]') as HTMLButtonElement).click();
    expect(onEdit).toHaveBeenCalledWith(bad);
    expect(onDelete).toHaveBeenCalledWith('a1');
  });

  it('a good row shows the grouped code, its ring and the share button', () => {
    vi.useFakeTimers({ now: 1_700_000_020_000 });
    act(() => render(<AccountRow account={base} language="en" onShare={() => {}} showGroup />, host));
    const code = host.querySelector('[data-testid="account-code"]')!;
    expect(code.textContent).toMatch(/^\d{3} \d{3}$/);
    expect(host.querySelector('[data-testid="countdown-ring"]')!.getAttribute('data-remaining')).toBe('20');
    expect(host.querySelector('[aria-label="Share codes"]')).not.toBeNull();
  });

  it('every row is driven by the one ticker, and the ticker stops with the last row', () => {
    vi.useFakeTimers({ now: 1_700_000_020_000 });
    act(() =>
      render(
        <>
          <AccountRow account={base} language="en" />
          <AccountRow account={{ ...base, id: 'a2' }} language="en" />
        </>,
        host,
      ),
    );
    // Each row, its code and its ring.
    expect(CodeTicker.size).toBe(6);
    act(() => void vi.advanceTimersByTime(1015));
    expect(host.querySelector('[data-testid="countdown-ring"]')!.getAttribute('data-remaining')).toBe('19');
    act(() => render(null, host));
    expect(CodeTicker.size).toBe(0);
  });

  it('a calm second redraws the ring alone; a new code and the urgent seconds redraw the row', () => {
    vi.useFakeTimers({ now: 1_700_000_020_000 });
    const renders: Array<number | undefined> = [];
    function Probe() {
      const result = useAccountCode(base, true, true);
      renders.push(result?.remaining);
      return null;
    }
    act(() =>
      render(
        <>
          <Probe />
          <AccountRow account={base} language="en" />
        </>,
        host,
      ),
    );
    const ring = () => host.querySelector('[data-testid="countdown-ring"]')!.getAttribute('data-remaining');
    expect(ring()).toBe('20');
    renders.length = 0;
    // One second at a time, as each tick's drawing is flushed.
    const second = (ms = 1000) => act(() => void vi.advanceTimersByTime(ms));
    second(1015);
    for (let i = 0; i < 13; i++) second(); // to 6 seconds left
    expect(ring()).toBe('6');
    expect(renders).toEqual([]);
    for (let i = 0; i < 6; i++) second(); // 5 .. 1, then a new code with 30
    expect(renders).toEqual([5, 4, 3, 2, 1, 30]);
    second();
    expect(renders).toHaveLength(6);
    expect(ring()).toBe('29');
  });

  it('the urgent seconds redraw the code alone; only a new code redraws the row around it', () => {
    vi.useFakeTimers({ now: 1_700_000_020_000 });
    act(() => render(<AccountRow account={base} language="en" showGroup />, host));
    const label = host.querySelector('[data-testid="account-row"] .truncate')!;
    const code = host.querySelector('[data-testid="account-code"]')!;
    const added: Node[] = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.type === 'childList') added.push(...r.addedNodes);
    }).observe(host, { childList: true, subtree: true });
    // Renders of each component, by name.
    const renders: Record<string, number> = {};
    const diffed = options.diffed;
    options.diffed = (vnode) => {
      const name = typeof vnode.type === 'function' ? vnode.type.name : '';
      if (name) renders[name] = (renders[name] ?? 0) + 1;
      diffed?.(vnode);
    };
    const classes: string[] = [];
    const second = (ms = 1000) => {
      act(() => void vi.advanceTimersByTime(ms));
      classes.push(code.getAttribute('class')!);
    };
    second(1015);
    try {
      for (let i = 0; i < 18; i++) second(); // to 1 second left
    } finally {
      options.diffed = diffed;
    }
    expect(renders.AccountRowView ?? 0).toBe(0);
    expect(renders.LiveCode).toBe(5);
    expect(renders.CountdownRing ?? 0).toBe(0);
    // The row's other parts are the nodes they were: nothing was drawn anew.
    expect(host.querySelector('[data-testid="account-row"] .truncate')).toBe(label);
    expect(host.querySelector('[data-testid="account-code"]')).toBe(code);
    expect(added.filter((n) => !(n instanceof Text))).toEqual([]);
    const urgent = classes.map((c) =>
      c.includes('text-orange-500') ? (c.includes('opacity-50') ? 'dim' : 'on') : '-',
    );
    expect(urgent.slice(-6)).toEqual(['-', 'dim', 'on', 'dim', 'on', 'dim']);
    second(); // a new code
    expect(code.getAttribute('class')).not.toContain('text-orange-500');
    expect(code.getAttribute('data-code')).toMatch(/^\d{6}$/);
  });

  it('each second the ring shows the seconds left in its number and arc, red from 5 seconds', () => {
    vi.useFakeTimers({ now: 1_700_000_020_000 });
    act(() => render(<AccountRow account={base} language="en" />, host));
    const arc = host.querySelector('[data-testid="ring-arc"]')!;
    const number = host.querySelector('[data-testid="countdown-ring"] span')!;
    const shown = () => {
      const dash = Number(arc.getAttribute('stroke-dasharray'));
      const left = Number(number.textContent);
      expect(Number(arc.getAttribute('stroke-dashoffset'))).toBeCloseTo(dash * (1 - left / 30), 6);
      expect(arc.getAttribute('class')).toBe(left <= 5 ? 'stroke-red-500' : 'stroke-accent-500');
      expect(number.getAttribute('class')!.includes('text-red-500')).toBe(left <= 5);
      return left;
    };
    const seen = [shown()];
    act(() => void vi.advanceTimersByTime(1015));
    seen.push(shown());
    for (let i = 0; i < 20; i++) {
      act(() => void vi.advanceTimersByTime(1000));
      seen.push(shown());
    }
    expect(seen).toEqual([20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 30, 29]);
    expect(number.childNodes).toHaveLength(1);
    // The same drawn ring all along.
    expect(host.querySelector('[data-testid="ring-arc"]')).toBe(arc);
  });

  it('the urgent code pulses with the seconds, and only where the system allows motion', () => {
    vi.useFakeTimers({ now: 1_700_000_035_000 });
    act(() => render(<AccountRow account={base} language="en" />, host));
    const cls = () => host.querySelector('[data-testid="account-code"]')!.getAttribute('class')!;
    expect(cls()).toContain('text-orange-500');
    expect(cls()).toContain('motion-safe:opacity-50');
    act(() => void vi.advanceTimersByTime(1015));
    expect(cls()).toContain('text-orange-500');
    expect(cls()).not.toContain('opacity-50');
    act(() => void vi.advanceTimersByTime(1000));
    expect(cls()).toContain('motion-safe:opacity-50');
  });

  it('a code with 5 seconds or less pulses orange; at 6 seconds it does not', () => {
    vi.useFakeTimers({ now: 1_700_000_034_000 });
    act(() => render(<AccountRow account={base} language="en" />, host));
    expect(host.querySelector('[data-testid="account-code"]')!.getAttribute('class')).not.toContain('text-orange-500');
    act(() => void vi.advanceTimersByTime(1015));
    expect(host.querySelector('[data-testid="account-code"]')!.getAttribute('class')).toContain('text-orange-500');
  });
});
