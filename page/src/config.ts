// Build settings shared with the host (one file feeds both).
interface BuildSettings {
  bundleId: string;
  siteOrigin: string;
  apiOrigin: string;
  updateOrigin: string;
  timeOriginAkamai: string;
  timeOriginApi: string;
  timeOriginCloudflare: string;
  sharePageUrl: string;
  shareKeyInfo: string;
  exporterRpId: string;
}

declare const __VELOTIDE_SETTINGS__: BuildSettings;
declare const __VELOTIDE_TEST_BUILD__: boolean;

export const SETTINGS: BuildSettings = __VELOTIDE_SETTINGS__;
export const API_ORIGIN = SETTINGS.apiOrigin;

// Test builds may point the API at a loopback stand-in: the host hands its
// address to the page before any script runs. Release builds drop this.
const TEST_API_ORIGIN_GLOBAL = '__velotideTestApiOrigin';

export function apiOrigin(): string {
  if (__VELOTIDE_TEST_BUILD__) {
    const origin = (globalThis as Record<string, unknown>)[TEST_API_ORIGIN_GLOBAL];
    if (typeof origin === 'string' && /^https:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin)) return origin;
  }
  return API_ORIGIN;
}
export const SITE_ORIGIN = SETTINGS.siteOrigin;
export const SHARE_PAGE_URL = SETTINGS.sharePageUrl;
export const SHARE_KEY_INFO = SETTINGS.shareKeyInfo;
