import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ENGLISH, translate } from '../i18n';
import { setHostOption, type HostOption } from './host-option';
import {
  ASKED_PATH,
  ONBOARDING_PATHS,
  OnboardingGuide,
  mainButtonKey,
  runPathAction,
  splitSteps,
  stepLines,
  type OnboardingActions,
  type OnboardingPath,
  type PathAction,
} from './onboarding';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  act(() => setHostOption(null));
});

const $ = <T extends Element = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`);
const $$ = (id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const card = (id: string) => root.querySelector<HTMLElement>(`[data-testid="onboarding-card"][data-path="${id}"]`)!;
const click = (el: HTMLElement | null) => act(() => el!.click());
const shownSteps = () => [...root.querySelectorAll('[data-testid="onboarding-steps"] li')].map((li) => li.textContent);
const numbering = () => $$('onboarding-steps').map((ol) => Number(ol.getAttribute('start')));
const delays = () => $$('onboarding-card').map((c) => c.parentElement!.style.animationDelay);
const path = (id: string) => [...ONBOARDING_PATHS, ASKED_PATH].find((p) => p.id === id)!;

type Spies = { [K in keyof OnboardingActions]: ReturnType<typeof vi.fn<() => void>> };

function spies(): Spies {
  return {
    onScanScreen: vi.fn(),
    onEnterKey: vi.fn(),
    onImport: vi.fn(),
    onPasteLinks: vi.fn(),
    onScanWithCamera: vi.fn(),
    onScanWithImage: vi.fn(),
  };
}

const onlyCalled = (actions: Spies) =>
  Object.entries(actions)
    .filter(([, fn]) => fn.mock.calls.length > 0)
    .map(([name, fn]) => [name, fn.mock.calls.length]);

// Holds the open path the way the main screen does.
function mountGuide(extra: { canScanPage?: boolean } = {}) {
  const actions = spies();
  const opened: OnboardingPath[] = [];
  let close: () => void = () => {};
  function Host() {
    const [open, setOpen] = useState<OnboardingPath | null>(null);
    close = () => setOpen(null);
    return (
      <OnboardingGuide
        language="en"
        openPath={open}
        onOpenPath={(p) => {
          opened.push(p);
          setOpen(p);
        }}
        onBack={() => setOpen(null)}
        {...extra}
        {...actions}
      />
    );
  }
  act(() => render(<Host />, root));
  return { actions, opened, close: () => act(() => close()) };
}

describe('steps', () => {
  it.each([
    ['a\nb\nc', ['a', 'b', 'c']],
    ['a\n\nb\n', ['a', 'b']],
    ['\n  \na', ['a']],
    ['', []],
  ])('splits %j into its non-empty lines', (text, lines) => {
    expect(stepLines(text)).toEqual(lines);
  });

  it.each([
    [4, 3, 3, 1],
    [6, 4, 4, 2],
    [3, 3, 3, 0],
    [2, 3, 2, 0],
    [5, undefined, 5, 0],
  ])('of %i lines with %s first: %i shown, %i folded', (count, primary, shown, folded) => {
    const lines = Array.from({ length: count }, (_, i) => `step ${i + 1}`);
    const { first, rest } = splitSteps(lines, primary);
    expect([first.length, rest.length]).toEqual([shown, folded]);
    expect([...first, ...rest]).toEqual(lines);
  });

  it.each([
    ['new', 4],
    ['ga', 6],
    ['move', 7],
    ['asked', 3],
  ])('the %s path has %i steps in English', (id, count) => {
    expect(stepLines(ENGLISH[path(id).steps!])).toHaveLength(count);
  });
});

describe('actions', () => {
  it.each<[PathAction, keyof OnboardingActions, string]>([
    ['screen', 'onScanScreen', 'addAccount.scanFromScreen'],
    ['camera', 'onScanWithCamera', 'addAccount.scanWithCamera'],
    ['manual', 'onEnterKey', 'addAccount.scanFromScreen'],
    ['import', 'onImport', 'accounts.importFromBackup'],
  ])('%s runs %s only, and its main button reads %s', (action, callback, label) => {
    const actions = spies();
    runPathAction(action, actions);
    expect(onlyCalled(actions)).toEqual([[callback, 1]]);
    expect(mainButtonKey(action)).toBe(label);
  });
});

describe('the choice list', () => {
  it('shows the title, the screen scan, the question, the four paths in order and the "asked" link', () => {
    const { actions } = mountGuide();
    expect(root.textContent).toContain(ENGLISH['onboarding.title']);
    expect(root.textContent).toContain(ENGLISH['onboarding.question']);
    expect($$('onboarding-card').map((c) => c.dataset.path)).toEqual(['new', 'ga', 'manual', 'move']);
    expect(card('ga').textContent).toContain(ENGLISH['onboarding.ga.label']);
    expect(card('ga').textContent).toContain(ENGLISH['onboarding.ga.sub']);
    expect($('onboarding-asked')!.textContent).toBe(ENGLISH['onboarding.asked.label']);
    click($('onboarding-scan-page'));
    expect(onlyCalled(actions)).toEqual([['onScanScreen', 1]]);
  });

  it('fades the cards in one after the other', () => {
    mountGuide();
    expect(delays()).toEqual(['0ms', '35ms', '70ms', '105ms']);
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])('with canScanPage %s the scan button shows: %s', (canScanPage, shown) => {
    mountGuide(canScanPage === undefined ? {} : { canScanPage });
    expect($('onboarding-scan-page') !== null).toBe(shown);
    expect($$('onboarding-card')).toHaveLength(4);
  });

  it('"I have a secret key" opens the manual tab at once, without a step view', () => {
    const { actions, opened } = mountGuide();
    click(card('manual'));
    expect(onlyCalled(actions)).toEqual([['onEnterKey', 1]]);
    expect(opened).toEqual([]);
    expect($('onboarding-path')).toBeNull();
    expect($('onboarding-guide')).not.toBeNull();
  });

  it.each(['new', 'ga', 'move'])('the %s card opens its path and runs nothing', (id) => {
    const { actions, opened } = mountGuide();
    click(card(id));
    expect(opened.map((p) => p.id)).toEqual([id]);
    expect(onlyCalled(actions)).toEqual([]);
    expect($('onboarding-path')!.dataset.path).toBe(id);
    expect($('onboarding-guide')).toBeNull();
  });

  it('the "asked" link opens its path: three steps, no fold', () => {
    const { opened } = mountGuide();
    click($('onboarding-asked'));
    expect(opened).toEqual([ASKED_PATH]);
    expect(shownSteps()).toEqual(stepLines(ENGLISH['onboarding.asked.steps']));
    expect($('onboarding-more')).toBeNull();
    expect($('onboarding-main')!.textContent).toBe(translate('en', 'addAccount.scanFromScreen'));
  });
});

describe('the extra first choice', () => {
  function option(label: string, run = vi.fn()): HostOption {
    return { label: () => label, sub: () => `${label} sub`, run };
  }

  it('comes first when registered, with its texts, and picking it runs it', () => {
    const run = vi.fn();
    setHostOption(option('In the browser', run));
    const { actions, opened } = mountGuide();
    expect($$('onboarding-card').map((c) => c.dataset.path)).toEqual(['host', 'new', 'ga', 'manual', 'move']);
    expect(card('host').textContent).toContain('In the browser');
    expect(card('host').textContent).toContain('In the browser sub');
    expect(card('host').querySelector('[data-tone]')!.getAttribute('data-tone')).toBe('amber');
    expect(delays()).toEqual(['0ms', '35ms', '70ms', '105ms', '140ms']);
    click(card('host'));
    expect(run).toHaveBeenCalledTimes(1);
    expect(onlyCalled(actions)).toEqual([]);
    expect(opened).toEqual([]);
  });

  it('appears, changes and goes while the guide shows', () => {
    mountGuide();
    expect(card('host')).toBeNull();
    act(() => setHostOption(option('first')));
    expect(card('host').textContent).toContain('first');
    act(() => setHostOption(option('second')));
    expect(card('host').textContent).toContain('second');
    expect($$('onboarding-card')).toHaveLength(5);
    act(() => setHostOption(null));
    expect(card('host')).toBeNull();
    expect($$('onboarding-card')).toHaveLength(4);
  });
});

describe('a path', () => {
  it('Google Authenticator: 4 steps, the fold reveals 5 and 6, the picture button opens the image scanner', () => {
    const { actions } = mountGuide();
    click(card('ga'));
    const lines = stepLines(ENGLISH['onboarding.ga.steps']);
    expect(shownSteps()).toEqual(lines.slice(0, 4));
    expect(numbering()).toEqual([1]);
    const more = $('onboarding-more')!;
    expect(more.textContent).toBe(ENGLISH['onboarding.ga.more']);
    expect(more.getAttribute('aria-expanded')).toBe('false');
    click(more);
    expect(more.getAttribute('aria-expanded')).toBe('true');
    expect(shownSteps()).toEqual(lines);
    expect(numbering()).toEqual([1, 5]);
    click($('onboarding-image'));
    expect(onlyCalled(actions)).toEqual([['onScanWithImage', 1]]);
    click($('onboarding-main'));
    expect(onlyCalled(actions)).toEqual([
      ['onScanWithCamera', 1],
      ['onScanWithImage', 1],
    ]);
  });

  it.each<[string, keyof OnboardingActions, string, string[]]>([
    ['new', 'onScanScreen', 'addAccount.scanFromScreen', ['onboarding-key-instead']],
    ['ga', 'onScanWithCamera', 'addAccount.scanWithCamera', ['onboarding-image']],
    ['move', 'onImport', 'accounts.importFromBackup', ['onboarding-paste']],
    ['asked', 'onScanScreen', 'addAccount.scanFromScreen', []],
  ])('%s: the main button runs %s under %s; extra buttons %j', (id, callback, label, extras) => {
    const { actions } = mountGuide();
    click(id === 'asked' ? $('onboarding-asked') : card(id));
    expect($('onboarding-main')!.textContent).toBe(translate('en', label));
    const present = ['onboarding-key-instead', 'onboarding-image', 'onboarding-paste'].filter((x) => $(x) !== null);
    expect(present).toEqual(extras);
    click($('onboarding-main'));
    expect(onlyCalled(actions)).toEqual([[callback, 1]]);
  });

  it.each<[string, string, keyof OnboardingActions]>([
    ['new', 'onboarding-key-instead', 'onEnterKey'],
    ['move', 'onboarding-paste', 'onPasteLinks'],
  ])('%s: %s calls %s', (id, button, callback) => {
    const { actions } = mountGuide();
    click(card(id));
    click($(button));
    expect(onlyCalled(actions)).toEqual([[callback, 1]]);
  });

  it('shows the primary steps first for every path with a fold', () => {
    for (const p of ONBOARDING_PATHS.filter((x) => x.steps)) {
      const { close } = mountGuide();
      click(card(p.id));
      const lines = stepLines(ENGLISH[p.steps!]);
      expect(shownSteps()).toEqual(lines.slice(0, p.primary));
      click($('onboarding-more'));
      expect(shownSteps()).toEqual(lines);
      close();
    }
  });

  it('folds again when it is opened anew', () => {
    const { close } = mountGuide();
    click(card('move'));
    click($('onboarding-more'));
    expect(shownSteps()).toHaveLength(7);
    close();
    click(card('move'));
    expect(shownSteps()).toHaveLength(3);
    expect($('onboarding-more')!.getAttribute('aria-expanded')).toBe('false');
  });

  it.each([
    ['its back button', 'ga', () => click($('onboarding-back'))],
    ['the screen', 'move', null],
    ['its back button', 'asked', () => click($('onboarding-back'))],
  ])('closed by %s, %s gives the focus back to its card', (_how, id, back) => {
    const guide = mountGuide();
    const opener = id === 'asked' ? $('onboarding-asked')! : card(id);
    opener.focus();
    click(opener);
    expect(document.activeElement).toBe($('onboarding-path'));
    if (back) back();
    else guide.close();
    expect($('onboarding-path')).toBeNull();
    expect(document.activeElement).toBe(id === 'asked' ? $('onboarding-asked') : card(id));
  });
});
