import { describe, expect, it } from 'vitest';
import { SITE_ORIGIN } from '../config';
import { isMakerSite, isScannablePageUrl } from './sites';

const maker = new URL(SITE_ORIGIN).hostname;

describe('isMakerSite', () => {
  it.each([
    [maker, true],
    [maker.toUpperCase(), true],
    [`www.${maker}`, true],
    [`${maker}.`, true],
    [`not${maker}`, false],
    [`${maker}.example.com`, false],
    ['example.com', false],
    ['', false],
    [null, false],
  ])('%s → %s', (host, expected) => expect(isMakerSite(host)).toBe(expected));
});

describe('isScannablePageUrl', () => {
  it.each([
    ['https://github.com/settings/security', true],
    ['http://127.0.0.1:8080/setup', true],
    [`https://${maker}/setup`, false],
    [`https://docs.${maker}/`, false],
    ['ftp://example.com/', false],
    ['file:///tmp/qr.html', false],
    ['not a url', false],
    ['', false],
    [undefined, false],
  ])('%s → %s', (url, expected) => expect(isScannablePageUrl(url)).toBe(expected));
});
