import { describe, expect, it } from 'vitest';
import { dropOrder, restoreOrder, restorePosition } from './order';

const split = (s: string) => (s === '' ? [] : s.split(''));

describe('restorePosition', () => {
  it.each([
    ['back between the same neighbours', 'acd', 'c', 'abcd', null],
    ['restored first, goes back after its neighbour', 'cabd', 'c', 'abcd', 'abcd'],
    ['upper neighbour gone: after the next one above', 'cad', 'c', 'abcd', 'acd'],
    ['no upper neighbour left: at the start', 'bcd', 'b', 'abcd', null],
    ['was first: back at the start', 'bca', 'a', 'abc', 'abc'],
    ['added meanwhile above it: still after its neighbour', 'xbac', 'b', 'abc', 'xabc'],
    ['not in the list now', 'acd', 'b', 'abcd', null],
  ])('%s', (_, now, id, before, want) => {
    expect(restorePosition(split(now), id, split(before))).toEqual(want === null ? null : split(want));
  });
});

describe('restoreOrder', () => {
  it.each([
    ['restored accounts go back in their old order', 'bdac', 'abcd', 'abcd'],
    ['accounts added since come first', 'xbdac', 'abcd', 'xabcd'],
    ['an account removed since is left out', 'bac', 'abcd', 'abc'],
    ['already in order', 'abc', 'abc', null],
  ])('%s', (_, now, before, want) => {
    expect(restoreOrder(split(now), split(before))).toEqual(want === null ? null : split(want));
  });
});

describe('dropOrder', () => {
  it.each([
    ['first onto third', 'a', 'c', 'bca'],
    ['third onto first', 'c', 'a', 'cab'],
    ['second onto third', 'b', 'c', 'acb'],
    ['second onto first', 'b', 'a', 'bac'],
    ['onto itself', 'b', 'b', null],
    ['onto a row no longer stored', 'a', 'x', null],
  ])('%s', (_, dragged, target, want) => {
    expect(dropOrder(split('abc'), dragged, target)).toEqual(want === null ? null : split(want));
  });
});
