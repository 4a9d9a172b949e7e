import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatMessage, parsePluralBlocks, pluralCategory } from './format';

const CODES = '{0, plural, one {# code} other {# codes}}';

afterEach(() => vi.restoreAllMocks());

describe('pluralCategory', () => {
  it.each([
    ['en', 1, 'one'],
    ['en', 0, 'other'],
    ['en', 5, 'other'],
    ['ru', 2, 'few'],
    ['ru', 5, 'many'],
    ['ru', 21, 'one'],
    ['uk', 11, 'many'],
    ['pl', 22, 'few'],
    ['pl', 3, 'few'],
    ['pl', 5, 'many'],
    ['pl', 1, 'one'],
    ['ar', 0, 'zero'],
    ['ar', 1, 'one'],
    ['ar', 2, 'two'],
    ['ar', 3, 'few'],
    ['ar', 11, 'many'],
    ['ar', 100, 'other'],
    ['fr', 1000000, 'many'],
    ['ja', 1, 'other'],
  ])('%s with %d gives %s', (lang, n, want) => {
    expect(pluralCategory(lang, n)).toBe(want);
  });

  it('uses the English rules for a language without rules', () => {
    expect(pluralCategory('qx', 1)).toBe('one');
    expect(pluralCategory('qx', 2)).toBe('other');
  });
});

describe('formatMessage', () => {
  it('picks the form by the number and puts the argument itself for #', () => {
    expect(formatMessage(CODES, 'en', [1])).toBe('1 code');
    expect(formatMessage(CODES, 'en', [5])).toBe('5 codes');
    expect(formatMessage(CODES, 'en', ['x'])).toBe('x codes');
    expect(formatMessage(CODES, 'en', ['1.0'])).toBe('1.0 code');
    expect(formatMessage(CODES, 'en', ['05'])).toBe('05 codes');
  });

  it('picks each of the six Arabic categories', () => {
    const text = '{0, plural, zero {Z#} one {O#} two {T#} few {F#} many {M#} other {X#}}';
    expect([0, 1, 2, 3, 11, 100].map((n) => formatMessage(text, 'ar', [n]))).toEqual([
      'Z0',
      'O1',
      'T2',
      'F3',
      'M11',
      'X100',
    ]);
  });

  it('picks the Polish and Russian categories', () => {
    const text = '{0, plural, one {one #} few {few #} many {many #} other {other #}}';
    expect(formatMessage(text, 'pl', [22])).toBe('few 22');
    expect(formatMessage(text, 'pl', [25])).toBe('many 25');
    expect(formatMessage(text, 'pl', [1.5])).toBe('other 1.5');
    expect(formatMessage(text, 'ru', [21])).toBe('one 21');
    expect(formatMessage(text, 'ru', [2])).toBe('few 2');
    expect(formatMessage(text, 'ru', [5])).toBe('many 5');
  });

  it('falls back to "other" when the category has no form', () => {
    expect(formatMessage('{0, plural, one {# item} other {# items}}', 'ru', [3])).toBe('3 items');
  });

  it('takes "other" with an empty # for a missing argument', () => {
    expect(formatMessage(CODES, 'en', [])).toBe(' codes');
  });

  it('fills positional arguments and keeps those beyond the list', () => {
    expect(formatMessage('{0} and {1}', 'en', [7])).toBe('7 and {1}');
    expect(formatMessage('{1}-{0}-{1}', 'en', ['a', 'b'])).toBe('b-a-b');
    expect(formatMessage('{0}', 'en', [0])).toBe('0');
  });

  it('leaves named placeholders alone', () => {
    expect(formatMessage('Version {version} is ready.', 'en', [])).toBe('Version {version} is ready.');
    expect(formatMessage('Version {version} of {0}', 'en', ['X'])).toBe('Version {version} of X');
  });

  it('resolves two blocks each by its own argument', () => {
    const text =
      'Saved {0, plural, one {# link} other {# links}}. {1, plural, one {# account was left out.} other {# accounts were left out.}}';
    expect(formatMessage(text, 'en', [1, 3])).toBe('Saved 1 link. 3 accounts were left out.');
    expect(formatMessage(text, 'en', [4, 1])).toBe('Saved 4 links. 1 account was left out.');
  });

  it('fills positional arguments inside a chosen form', () => {
    expect(formatMessage('{0} added, {1, plural, one {# was} other {# were}} in {2}.', 'en', [2, 1, 'Work'])).toBe(
      '2 added, 1 was in Work.',
    );
    expect(formatMessage('{0, plural, one {# in {1}} other {# in {1}s}}', 'en', [2, 'box'])).toBe('2 in boxs');
  });

  it('shows a malformed text raw with its arguments filled and logs it', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(formatMessage('{0, plural, one {# x}} of {1}', 'en', [1, 'y'])).toBe('{0, plural, one {# x}} of y');
    expect(log).toHaveBeenCalledWith('Unreadable plural block in a translation:', expect.any(Error));
    expect((log.mock.calls[0][1] as Error).message).toBe('A plural block needs an "other" form');
  });
});

describe('parsePluralBlocks', () => {
  it('finds blocks with their positions and forms', () => {
    const text = `a ${CODES} b {1} {2, plural,other {#}}`;
    const blocks = parsePluralBlocks(text);
    expect(blocks).toEqual([
      { arg: 0, forms: { one: '# code', other: '# codes' }, start: 2, end: 2 + CODES.length },
      { arg: 2, forms: { other: '#' }, start: text.indexOf('{2'), end: text.length },
    ]);
  });

  it('keeps nested braces inside a form and does not expand an inner block', () => {
    const [block] = parsePluralBlocks('{0, plural, other {x {1} {1, plural, other {y}} z}}');
    expect(block.forms.other).toBe('x {1} {1, plural, other {y}} z');
  });

  it('skips braces that do not start a block', () => {
    expect(parsePluralBlocks('{0} {version} { 0, plural, other {x}} {0 ,plural, other {x}}')).toEqual([]);
  });

  it('keeps the last form of a category given twice', () => {
    expect(parsePluralBlocks('{0, plural, one {a} one {b} other {c}}')[0].forms).toEqual({
      one: 'b',
      other: 'c',
    });
  });

  it('accepts white space around categories and before braces', () => {
    expect(parsePluralBlocks('{0,plural,\n one  {a}\n other {b} }')[0].forms).toEqual({ one: 'a', other: 'b' });
  });

  it.each([
    ['{0, plural, one {# x}}', 'A plural block needs an "other" form'],
    ['{0, plural, one {# x} other {# y}', 'Unreadable plural form at ""'],
    ['{0, plural, one {# x other {# y}', 'Unbalanced braces in a plural block'],
    ['{0, plural, one {# x other {# y}}', 'Unreadable plural form at ""'],
    ['{0, plural, other {#', 'Unbalanced braces in a plural block'],
    ['{0, plural, several {#} other {#}}', 'Unreadable plural form at "several {#} other {#"'],
    ['{0, plural, one # other {#}}', 'Unreadable plural form at "one # other {#}}"'],
  ])('%s throws %s', (text, message) => {
    expect(() => parsePluralBlocks(text)).toThrowError(new Error(message));
  });
});
