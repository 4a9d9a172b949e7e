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

export const SETTINGS: BuildSettings = __VELOTIDE_SETTINGS__;
export const API_ORIGIN = SETTINGS.apiOrigin;
export const SITE_ORIGIN = SETTINGS.siteOrigin;
export const SHARE_PAGE_URL = SETTINGS.sharePageUrl;
export const SHARE_KEY_INFO = SETTINGS.shareKeyInfo;
