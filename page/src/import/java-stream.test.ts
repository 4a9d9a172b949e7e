import { describe, expect, it } from 'vitest';
import { javaHashMap, modifiedUtf8 } from '../test-support/fixtures/import/make-fixtures.mjs';
import { decodeModifiedUtf8, JavaObjectStreamReader } from './java-stream';

const map = (entries: [string, string][], share = true) => JavaObjectStreamReader(javaHashMap(entries, { share }));

describe('JavaObjectStreamReader', () => {
  it('reads a HashMap of strings in stream order', () => {
    expect([
      ...map([
        ['a', '1'],
        ['b', '2'],
      ]),
    ]).toEqual([
      ['a', '1'],
      ['b', '2'],
    ]);
  });

  it('a string that comes again is written once and read by reference', () => {
    const bytes = javaHashMap([
      ['x', 'Example'],
      ['y', 'Example'],
      ['z', 'x'],
    ]);
    // Two back-references: "Example" and the key "x" as a value.
    expect([...bytes].filter((b, i) => b === 0x71 && bytes[i + 1] === 0x00 && bytes[i + 2] === 0x7e).length).toBe(2);
    expect(Object.fromEntries(JavaObjectStreamReader(bytes))).toEqual({ x: 'Example', y: 'Example', z: 'x' });
  });

  it('reads a string longer than 65,535 bytes (TC_LONGSTRING)', () => {
    const long = 'é'.repeat(40_000);
    const bytes = javaHashMap([['k', long]]);
    expect(bytes.includes(0x7c)).toBe(true);
    expect(map([['k', long]]).get('k')).toBe(long);
  });

  it('decodes modified UTF-8: NUL, two- and three-byte forms, surrogate pairs', () => {
    const text = 'a\u0000ß€😀';
    expect(decodeModifiedUtf8(modifiedUtf8(text))).toBe(text);
    expect(map([[text, text]]).get(text)).toBe(text);
  });

  const stream = (entries: [string, string][] = [['a', 'b']]) => Uint8Array.from(javaHashMap(entries));
  const edit = (change: (b: number[]) => void) => {
    const b = [...stream()];
    change(b);
    return Uint8Array.from(b);
  };
  const classEnd = 8 + 'java.util.HashMap'.length + 8 + 1 + 2 + (1 + 2 + 10) + (1 + 2 + 9);

  it.each<[string, Uint8Array, string]>([
    ['a cut stream', stream().subarray(0, stream().length - 3), 'truncated'],
    ['nothing but the header', stream().subarray(0, 4), 'truncated'],
    ['other magic', edit((b) => (b[0] = 0xab)), 'not a Java object stream'],
    ['another version', edit((b) => (b[3] = 4)), 'not a Java object stream'],
    ['an array, not an object', edit((b) => (b[4] = 0x75)), 'not an object'],
    ['another class', edit((b) => (b[12] = 'X'.charCodeAt(0))), 'not a HashMap'],
    ['an object field', edit((b) => (b[8 + 17 + 11] = 'L'.charCodeAt(0))), 'unexpected field'],
    ['a superclass', edit((b) => (b[classEnd + 1] = 0x72)), 'unexpected class'],
    ['block data of another length', edit((b) => (b[classEnd + 2 + 8 + 1] = 4)), 'unexpected map header'],
    ['a number where a string belongs', edit((b) => (b[classEnd + 2 + 8 + 10] = 0x73)), 'not a string'],
    [
      'a reference to a later handle',
      Uint8Array.from([
        ...stream().subarray(0, classEnd + 2 + 8 + 10),
        0x71,
        0x00,
        0x7e,
        0x00,
        0x09,
        0x74,
        0,
        1,
        0x62,
        0x78,
      ]),
      'bad reference',
    ],
    [
      'a reference to the map itself',
      Uint8Array.from([
        ...stream().subarray(0, classEnd + 2 + 8 + 10),
        0x71,
        0x00,
        0x7e,
        0x00,
        0x01,
        0x74,
        0,
        1,
        0x62,
        0x78,
      ]),
      'bad reference',
    ],
    [
      'a long string of 2^32 bytes',
      Uint8Array.from([...stream().subarray(0, classEnd + 2 + 8 + 10), 0x7c, 0, 0, 0, 1, 0, 0, 0, 0]),
      'string too long',
    ],
    [
      'a long string past the end',
      Uint8Array.from([...stream().subarray(0, classEnd + 2 + 8 + 10), 0x7c, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 1, 2]),
      'truncated',
    ],
    ['more pairs than the stream holds', edit((b) => (b[classEnd + 2 + 8 + 9] = 200)), 'not a string'],
    [
      'more pairs, the end cut off',
      edit((b) => (b[classEnd + 2 + 8 + 9] = 200)).subarray(0, stream().length - 1),
      'truncated',
    ],
  ])('%s', (_, bytes, message) => {
    expect(() => JavaObjectStreamReader(bytes)).toThrow(message);
  });
});
