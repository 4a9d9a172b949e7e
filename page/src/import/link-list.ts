// Lists of otpauth links (pasted, or several codes found on the screen) and
// the texts that report what an import did.
import { addAccounts, type ImportResult } from '../accounts/operations';
import { isStoreLimitRefusal } from '../accounts/lock';
import { VaultLockedError } from '../accounts/vault-port';
import type { AccountRecord } from '../accounts/records';
import { parseQrText, qrErrorKey, UnsupportedOTPTypeError, type ParsedAccount } from '../codes/otpauth';
import { normalizeSecret, randomAccountColor } from '../codes/secrets';
import { translator } from '../i18n';
import { saveErrorText } from '../ui/feedback';
import { newRecordId } from '../add/records';
import { ImportRejectedError } from './errors';

export { looksLikeLinkList } from '../add/links';
export { qrImportMessage } from '../add/qr-message';

export const LINK_LIMIT = 500;

export interface ParsedLinkList {
  accounts: ParsedAccount[];
  unreadable: number[];
  hotp: number[];
  unsupported: number[];
  skippedInBatch: number;
  ignored: number;
}

export type LinkListKind = 'success' | 'info' | 'error';
export interface LinkListOutcome {
  kind: LinkListKind;
  message: string;
  added?: number;
}

export function parseLinkList(text: string): ParsedLinkList {
  const pieces: { line: number; text: string }[] = [];
  String(text ?? '')
    .split(/\r?\n/)
    .forEach((raw, i) => {
      const line = raw.trim();
      if (!line) return;
      // Several links on one line: cut before each "otpauth" that follows white space.
      for (const piece of line.split(/\s+(?=otpauth)/i)) {
        const p = piece.trim();
        if (p) pieces.push({ line: i + 1, text: p });
      }
    });
  const read = pieces.slice(0, LINK_LIMIT);
  const unreadable = new Set<number>();
  const hotp = new Set<number>();
  const unsupported = new Set<number>();
  const accounts: ParsedAccount[] = [];
  let skippedInBatch = 0;
  for (const piece of read) {
    try {
      const parsed = parseQrText(piece.text);
      if (!parsed || parsed.accounts.length === 0) {
        unreadable.add(piece.line);
        continue;
      }
      accounts.push(...parsed.accounts);
      skippedInBatch += parsed.skipped ?? 0;
    } catch (error) {
      if (error instanceof UnsupportedOTPTypeError) (error.reason === 'hotp' ? hotp : unsupported).add(piece.line);
      else unreadable.add(piece.line);
    }
  }
  const sorted = (s: Set<number>) => [...s].sort((a, b) => a - b);
  return {
    accounts,
    unreadable: sorted(unreadable),
    hotp: sorted(hotp),
    unsupported: sorted(unsupported),
    skippedInBatch,
    ignored: pieces.length - read.length,
  };
}

/** One record per account, with its index in the whole list (as a QR image import builds them). */
export function recordsFromParsed(accounts: readonly ParsedAccount[], now = Date.now()): AccountRecord[] {
  return accounts.map((a, i) => {
    const record: AccountRecord = {
      id: newRecordId(now, i),
      name: a.name,
      issuer: a.issuer,
      secret: normalizeSecret(a.secret),
      algorithm: a.algorithm,
      digits: a.digits,
      period: a.period,
      createdAt: now + i,
      color: randomAccountColor(),
    };
    if (a.type === 'steam') record.type = 'steam';
    return record;
  });
}

const lineList = (lines: readonly number[]) => lines.slice(0, 10).join(', ') + (lines.length > 10 ? '…' : '');

export async function importLinkList(text: string, language: string): Promise<LinkListOutcome> {
  const t = translator(language);
  try {
    const parsed = parseLinkList(text);
    const records = recordsFromParsed(parsed.accounts);
    const notes: string[] = [];
    if (parsed.unreadable.length)
      notes.push(t('import.uriUnreadable', parsed.unreadable.length, lineList(parsed.unreadable)));
    if (parsed.hotp.length) notes.push(t('import.uriHotp', parsed.hotp.length, lineList(parsed.hotp)));
    if (parsed.unsupported.length)
      notes.push(t('import.uriUnsupported', parsed.unsupported.length, lineList(parsed.unsupported)));
    if (parsed.skippedInBatch) notes.push(t('import.uriBatchSkipped', parsed.skippedInBatch));
    if (parsed.ignored) notes.push(t('import.uriCapped', LINK_LIMIT, LINK_LIMIT + parsed.ignored));
    if (records.length === 0) return { kind: 'error', message: [t('import.uriNothing'), ...notes].join(' ') };
    const r = await addAccounts(records);
    const summary = fileImportSummary(
      { added: r.added, alreadyHere: r.skipped, updated: r.updated, unreadable: 0, unsupported: 0 },
      language,
    );
    return {
      kind: r.added > 0 && notes.length === 0 ? 'success' : 'info',
      message: [summary, ...notes].join(' '),
      added: r.added,
    };
  } catch (error) {
    if (error instanceof VaultLockedError) return { kind: 'error', message: t('scan.lockedTitle') };
    console.error('Failed to add accounts from a list of links:', error);
    return { kind: 'error', message: t('import.failed') };
  }
}

export function fileImportSummary(result: Partial<ImportResult>, language: string): string {
  const t = translator(language);
  const added = result.added ?? 0;
  const updated = result.updated ?? 0;
  const alreadyHere = result.alreadyHere ?? 0;
  const unreadable = result.unreadable ?? 0;
  const unsupported = result.unsupported ?? 0;
  const parts: string[] = [];
  if (added > 0) {
    parts.push(t('import.fileAdded', added));
    if (alreadyHere > 0) parts.push(t('import.fileAlreadyHere', alreadyHere));
  } else if (updated > 0) {
    if (alreadyHere > 0) parts.push(t('import.fileAlreadyHere', alreadyHere));
  } else if (alreadyHere > 0) {
    parts.push(t('import.qrNothingNew'));
  } else if (unreadable === 0 && unsupported === 0) {
    parts.push(t('import.fileEmpty'));
  }
  if (updated > 0) parts.push(t('import.steamUpdated', updated));
  if (unreadable > 0) parts.push(t('import.fileUnreadable', unreadable));
  if (unsupported > 0) parts.push(t('import.fileUnsupported', unsupported));
  return parts.join(' ');
}
export const importResultMessage = fileImportSummary;

export function importTone(result: Partial<ImportResult>): 'success' | 'info' {
  const changed = (result.added ?? 0) > 0 || (result.updated ?? 0) > 0;
  return changed && !result.unreadable && !result.unsupported ? 'success' : 'info';
}
export const importResultTone = importTone;

const REJECTED_KEYS: Record<string, string> = {
  'steam-encrypted': 'import.steamEncrypted',
  'only-unsupported': 'import.onlyUnsupported',
  'nothing-readable': 'import.nothingReadable',
  'unknown-format': 'import.unknownFormat',
  'too-large': 'import.tooLarge',
};

export function importErrorMessage(error: unknown, language: string): string {
  const t = translator(language);
  if (error instanceof ImportRejectedError) {
    if (error.reason === 'encrypted') return t('import.encryptedElsewhere', error.app ?? '');
    return t(REJECTED_KEYS[error.reason] ?? 'import.failed');
  }
  const name = error instanceof Error ? error.name : '';
  if (name === 'WrongExportPasswordError') return t('import.wrongPassword');
  if (name === 'DamagedBackupFileError') return t('import.backupDamaged');
  if (name === 'VaultLockedError') return t('restore.locked');
  if (isStoreLimitRefusal(error)) return t('import.tooLarge');
  return t('import.failed');
}

/** Whether the error says that a file could not be opened as a picture. */
export function isImageFailure(error: unknown): boolean {
  const name =
    error instanceof Error || (typeof DOMException !== 'undefined' && error instanceof DOMException)
      ? (error as Error).name
      : '';
  return (
    (typeof DOMException !== 'undefined' && error instanceof DOMException) ||
    ['InvalidStateError', 'EncodingError', 'NotSupportedError'].includes(name)
  );
}

export function qrImageErrorMessage(error: unknown, language: string): string {
  const t = translator(language);
  if (error instanceof UnsupportedOTPTypeError) return t(qrErrorKey('', error));
  if (isImageFailure(error)) return t('import.imageUnreadable');
  return saveErrorText(error, t);
}
