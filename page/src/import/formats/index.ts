// The import formats of other apps' JSON exports, in the order they are tried.
// The first whose sniff accepts a file reads it. The order matters because
// the tests overlap: a file may hold the keys of several apps (an Aegis file
// with a "services" list, a .maFile with "tokens"), and the more particular
// test goes first: Aegis (db and header) before 2FAS (services), 2FAS before
// FreeOTP+ (tokens), FreeOTP+ before a .maFile, a .maFile and Proton before
// Bitwarden, whose test ("encrypted" and "items") is loose, and Steam's
// manifest before Bitwarden too, since it also has "encrypted"; a list under
// "accounts" is anybody's and comes last.
import { accountList } from './account-list';
import { aegis } from './aegis';
import { bitwarden } from './bitwarden';
import type { ImportFormat } from './common';
import { freeOtpPlus } from './freeotp-plus';
import { proton } from './proton';
import { steamGuard } from './steam-guard';
import { steamManifest } from './steam-manifest';
import { twoFas } from './two-fas';

export type { ImportFormat };

export const IMPORT_FORMATS: readonly ImportFormat[] = [
  aegis,
  twoFas,
  freeOtpPlus,
  steamGuard,
  proton,
  steamManifest,
  bitwarden,
  accountList,
];

/** The format that reads this file, if any. */
export function formatOf(json: Record<string, unknown>): ImportFormat | undefined {
  return IMPORT_FORMATS.find((format) => format.sniff(json));
}

/** The format whose password-protected export this is, if it is one we can open. */
export function encryptedFormatOf(json: Record<string, unknown>): ImportFormat | undefined {
  return IMPORT_FORMATS.find((format) => format.decrypt && format.encrypted?.(json));
}
