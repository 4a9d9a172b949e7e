// The QR texts found on the screen, imported as a list of links.
import { resolveLanguage, translator } from '../i18n';
import { importLinkList, type LinkListKind } from '../import/link-list';

export interface ScannedImport {
  ok: boolean;
  /** "info" when nothing new came in or something was left out. */
  kind: LinkListKind;
  message: string;
}

const TWO_FACTOR = /^otpauth(-migration)?:\/\//i;

function documentLanguage(): string {
  return resolveLanguage(typeof document === 'undefined' ? undefined : document.documentElement.lang);
}

export async function importScannedTexts(
  texts: readonly string[],
  language = documentLanguage(),
): Promise<ScannedImport> {
  const kept = texts.filter((text) => TWO_FACTOR.test(String(text ?? '').trim()));
  if (kept.length === 0) {
    const t = translator(language);
    return { ok: false, kind: 'error', message: t(texts.length ? 'desktop.ui.scan.notTotp' : 'desktop.ui.scan.none') };
  }
  const outcome = await importLinkList(kept.join('\n'), language);
  return { ok: outcome.kind !== 'error', kind: outcome.kind, message: outcome.message };
}
