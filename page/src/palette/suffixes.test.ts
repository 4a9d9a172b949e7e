import { describe, expect, it } from 'vitest';
import { HOSTING, readRules, sections, suffixTables } from '../../scripts/public-suffixes.mjs';
import { HOSTING_SUFFIXES, SECOND_LEVEL_SUFFIXES, WILDCARD_EXCEPTIONS, WILDCARD_TLDS } from './suffixes';

const table = (text: string) =>
  new Map(
    text
      .split(';')
      .filter(Boolean)
      .map((entry) => [entry.split(':')[0], entry.split(':')[1].split(',')]),
  );

describe('the suffix tables built from the Public Suffix List', () => {
  it('take ICANN rules of two ASCII labels, wildcards with their exceptions, and only the chosen private suffixes', () => {
    const rules = [
      'uk',
      'co.uk',
      'ac.uk',
      'sch.uk',
      '*.sch.uk',
      'ck',
      '*.ck',
      '!www.ck',
      '!city.kawasaki.jp',
      'jp',
      'ac.jp',
      'kawasaki.jp',
      '*.kawasaki.jp',
      'xn--p1ai',
      'com.xn--p1ai',
      'рф',
      'дом.рф',
      'hk',
      '个人.hk',
      'zuerich',
      // The private section: no top-level domain in it.
      'github.io',
      'co.com',
      'blogspot.co.uk',
      'myshop.example.io',
    ];
    expect(sections(rules).private).toEqual(['github.io', 'co.com', 'blogspot.co.uk', 'myshop.example.io']);
    const t = suffixTables(rules, ['github.io', 'blogspot.co.uk', 'gone.example']);
    expect(table(t.secondLevel)).toEqual(
      new Map([
        ['uk', ['co', 'ac', 'sch']],
        ['jp', ['ac', 'kawasaki']],
        ['xn--p1ai', ['com']],
      ]),
    );
    expect(t.wildcardTlds).toEqual(['ck']);
    expect(t.wildcardExceptions).toEqual(['www.ck']);
    // Private suffixes are never second-level table entries; hosting ones the list dropped go.
    expect(t.hosting).toEqual(['github.io', 'blogspot.co.uk']);
  });

  it('from the pinned package: the well-known entries are where they belong', () => {
    const rules = readRules();
    const { icann, private: priv } = sections(rules);
    expect(icann).toContain('co.uk');
    expect(icann).not.toContain('github.io');
    expect(priv).toContain('github.io');
    expect(priv.every((r) => r.includes('.'))).toBe(true);
    const t = suffixTables(rules, HOSTING);
    expect(t.hosting).toEqual([...HOSTING]);
    expect(table(t.secondLevel).get('uk')).toEqual(expect.arrayContaining(['co', 'ac', 'gov', 'org']));
    expect(table(t.secondLevel).get('bg')).toEqual(expect.arrayContaining([...'abcdefghijklmnopqrstuvwxyz0123456789']));
    expect(t.wildcardTlds).toEqual(expect.arrayContaining(['ck', 'er', 'fk', 'jm', 'mm', 'np', 'pg']));
    expect(t.wildcardExceptions).toEqual(['www.ck']);
  });

  it('reach the page through the build', () => {
    expect(table(SECOND_LEVEL_SUFFIXES).get('uk')).toContain('co');
    expect(table(SECOND_LEVEL_SUFFIXES).has('io')).toBe(true);
    expect(table(SECOND_LEVEL_SUFFIXES).get('io')).not.toContain('github');
    expect(HOSTING_SUFFIXES).toEqual([...HOSTING]);
    expect(HOSTING_SUFFIXES).toHaveLength(58);
    expect(WILDCARD_TLDS).toContain('ck');
    expect(WILDCARD_EXCEPTIONS).toEqual(['www.ck']);
  });
});
