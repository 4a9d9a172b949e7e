// Reading one QR image in the sheet: decode, parse, hand the accounts over.
import { parseQrText, qrErrorKey, UnsupportedOTPTypeError } from '../codes/otpauth';
import { isImageFailure } from '../import/link-list';
import { saveErrorKey } from '../ui/feedback';
import { decodeQrImage } from '../scan/decode';
import { recordsFromQr, type OnAdd } from './records';

export type ImageSource = 'file' | 'screen';

export type QrOutcome = { close: true } | { close: false; error?: string; choices?: boolean };

export async function readQrImage(
  file: Blob,
  source: ImageSource,
  {
    defaultGroup,
    onAdd,
    decode = decodeQrImage,
  }: { defaultGroup: string; onAdd: OnAdd; decode?: (file: Blob) => Promise<string | null> },
): Promise<QrOutcome> {
  try {
    const text = await decode(file);
    if (!text) {
      return source === 'screen'
        ? { close: false, error: 'addAccount.errorNoQrScreen', choices: true }
        : { close: false, error: 'addAccount.errorNoQr' };
    }
    const parsed = parseQrText(text);
    if (!parsed) {
      // The text may itself be a secret.
      console.warn('Failed to parse QR code (content withheld)');
      return { close: false, error: qrErrorKey(text) };
    }
    const records = recordsFromQr(parsed, defaultGroup);
    const migration = parsed.type === 'migration';
    let answer: unknown;
    try {
      answer = migration
        ? await onAdd(records, parsed.batch, parsed.skipped ?? 0)
        : await onAdd(records[0], undefined, undefined, 'qr');
    } catch (error) {
      console.error(migration ? 'Could not save the scanned accounts:' : 'Could not save the scanned account:', error);
      return { close: false, error: saveErrorKey(error) };
    }
    if (answer === false) return { close: false };
    if (migration) console.log(`Successfully added ${records.length} accounts from migration`);
    return { close: true };
  } catch (error) {
    if (error instanceof UnsupportedOTPTypeError) return { close: false, error: qrErrorKey('', error) };
    console.error('QR scan error:', error);
    if (isImageFailure(error)) return { close: false, error: 'import.imageUnreadable' };
    return { close: false, error: 'addAccount.errorInvalidQR' };
  }
}
