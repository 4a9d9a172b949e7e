import { currentLanguage, RTL_LANGUAGES } from '../../i18n';

export function isRtl(language?: string): boolean {
  return RTL_LANGUAGES.has(language ?? currentLanguage());
}
