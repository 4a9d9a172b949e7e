// The text that reports what one QR code added.
import { translator } from '../i18n';

export interface QrOutcomeCounts {
  added: number;
  skipped: number;
  updated: number;
  unsupported: number;
}

export function qrImportMessage(outcome: QrOutcomeCounts, language: string, group?: string): string {
  const t = translator(language);
  const tail = outcome.unsupported ? ` ${t('import.qrSkipped', outcome.unsupported)}` : '';
  const steam = outcome.updated ? t('import.steamUpdated', outcome.updated) : '';
  let base: string;
  if (group) {
    base =
      outcome.skipped > 0
        ? t('import.qrSuccessPartialGroup', outcome.added, group, outcome.skipped)
        : t('import.qrSuccessGroup', outcome.added, group);
  } else {
    base =
      outcome.skipped > 0
        ? t('import.qrSuccessPartial', outcome.added, outcome.skipped)
        : t('import.qrSuccess', outcome.added);
  }
  const body = outcome.added === 0 ? steam || t('import.qrNothingNew') : steam ? `${base} ${steam}` : base;
  return body + tail;
}
