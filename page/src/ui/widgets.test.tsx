import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SITE_ORIGIN } from '../config';
import { pushEscape } from './escape';
import { ContextMenu, faqUrl, groupSuggestions, LanguageMenu, menuPlacement, settledGroup } from './widgets';

describe('menuPlacement', () => {
  const view = { width: 400, height: 600 };
  const menu = { width: 200, height: 150 };
  it('keeps a menu opened at the bottom-right corner fully visible, 4 px from the edges', () => {
    expect(menuPlacement(399, 599, false, menu, view)).toEqual({ left: 196, top: 446 });
  });
  it('places a menu above y = 10 at top 4', () => {
    expect(menuPlacement(50, 10, true, menu, view)).toEqual({ left: 50, top: 4 });
  });
  it('places a menu above a point far down the window', () => {
    expect(menuPlacement(50, 300, true, menu, view)).toEqual({ left: 50, top: 146 });
  });
});

describe('group field rules', () => {
  const groups = ['Work', 'Home', 'Homework'];
  it('suggests matching groups, not the one spelled exactly, at most 6', () => {
    expect(groupSuggestions('Wo', ['Work', 'Home'])).toEqual(['Work']);
    expect(groupSuggestions('Work', ['Work', 'Home'])).toEqual([]);
    expect(groupSuggestions('  ', groups)).toEqual(groups);
    expect(groupSuggestions('hom', groups)).toEqual(['Home', 'Homework']);
    expect(groupSuggestions('', ['a', 'b', 'c', 'd', 'e', 'f', 'g'])).toHaveLength(6);
  });
  it('settles on the existing spelling, else the trimmed text', () => {
    expect(settledGroup('work ', ['Work', 'Home'])).toBe('Work');
    expect(settledGroup(' New ', ['Work'])).toBe('New');
    expect(settledGroup('Work', ['Work'])).toBeNull();
    expect(settledGroup('   ', ['Work'])).toBeNull();
  });
});

describe('faqUrl', () => {
  it('has a language path except for English, and the anchor', () => {
    expect(faqUrl('de', 'time-sync')).toBe(`${SITE_ORIGIN}/de/faq#time-sync`);
    expect(faqUrl('en')).toBe(`${SITE_ORIGIN}/faq`);
  });
});

describe('widgets in the page', () => {
  let host: HTMLElement;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => {
    act(() => render(null, host));
    host.remove();
  });

  it('ArrowUp on the first menu item focuses the last; Escape closes only the menu above a dialog', () => {
    const dialogEscape = vi.fn();
    const removeDialog = pushEscape(dialogEscape);
    const onClose = vi.fn();
    const items = [
      { label: 'One', onSelect: () => {} },
      'separator' as const,
      { label: 'Two', onSelect: () => {} },
      { label: 'Three', danger: true, onSelect: () => {} },
    ];
    act(() => render(<ContextMenu x={10} y={10} items={items} onClose={onClose} />, host));
    const buttons = host.querySelectorAll<HTMLElement>('[role="menuitem"]');
    expect(document.activeElement).toBe(buttons[0]);
    act(() => void buttons[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })));
    expect(document.activeElement).toBe(buttons[2]);
    act(() => void buttons[2].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })));
    expect(document.activeElement).toBe(buttons[0]);
    act(
      () =>
        void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })),
    );
    expect(onClose).toHaveBeenCalledWith(true);
    expect(dialogEscape).not.toHaveBeenCalled();
    removeDialog();
  });

  it('a language menu with an unknown code shows that code and the plain name', () => {
    act(() => render(<LanguageMenu language="xx" onLanguageChange={() => {}} />, host));
    const button = host.querySelector('button')!;
    expect(button.textContent).toBe('XX');
    expect(button.getAttribute('aria-label')).toBe('Language');
    act(() => render(<LanguageMenu language="de" onLanguageChange={() => {}} />, host));
    expect(host.querySelector('button')!.getAttribute('aria-label')).toBe('Language: Deutsch');
  });

  it('choosing a language reports its code and closes the list', () => {
    const onChange = vi.fn();
    act(() => render(<LanguageMenu language="en" onLanguageChange={onChange} />, host));
    act(() => host.querySelector('button')!.click());
    const options = host.querySelectorAll('[role="option"] button');
    expect(options).toHaveLength(20);
    act(() => (options[8] as HTMLButtonElement).click());
    expect(onChange).toHaveBeenCalledWith('de');
    expect(host.querySelector('[role="listbox"]')).toBeNull();
  });
});
