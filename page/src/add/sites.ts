// Which pages the onboarding may offer to scan: never the maker's own site.
import { SITE_ORIGIN } from '../config';

const makerDomain = (() => {
  try {
    return new URL(SITE_ORIGIN).hostname.toLowerCase();
  } catch {
    return '';
  }
})();

export function isMakerSite(host: string | null | undefined): boolean {
  if (!host || !makerDomain) return false;
  const h = host.toLowerCase().replace(/\.$/, '');
  return h === makerDomain || h.endsWith(`.${makerDomain}`);
}

export function isScannablePageUrl(url: string | null | undefined): boolean {
  if (!url) return false;
  try {
    const u = new URL(url);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '' && !isMakerSite(u.hostname);
  } catch {
    return false;
  }
}
