// The cloud screens' time texts and the words of their failures.
import type { Translate } from '../../i18n';
import { capitalised, restoreAgeText } from '../../backup/restore';
import { DAY_MS } from '../../backup/snapshots';
import { apiErrorTextKey } from '../api';

/** A time less than a day ahead counts as now (the clocks of two devices differ). */
export function cloudAgeText(time: unknown, t: Translate, now = Date.now()): string {
  const at = typeof time === 'number' && time > now && time - now < DAY_MS ? now : time;
  return restoreAgeText(at, t, now);
}

export function cloudCopyTimeText(time: unknown, t: Translate, language: string, now = Date.now()): string {
  const age = capitalised(cloudAgeText(time, t, now), language);
  if (typeof time !== 'number' || !Number.isFinite(time) || time < now - DAY_MS) return age;
  return `${age}, ${timeOfDay(time, language)}`;
}

function timeOfDay(time: number, language: string): string {
  const options: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
  try {
    return new Intl.DateTimeFormat(language, options).format(time);
  } catch {
    return new Intl.DateTimeFormat(undefined, options).format(time);
  }
}

const nameOf = (error: unknown) => (error as { name?: unknown } | null)?.name;
const apiCode = (error: unknown) => (nameOf(error) === 'ApiError' ? (error as { code?: unknown }).code : undefined);

export function cloudErrorKey(error: unknown): string {
  const name = nameOf(error);
  if (name === 'WrongBackupCodeError' || apiCode(error) === 'backup_wrong_code') return 'cloud.wrongCode';
  if (name === 'DamagedCloudBackupError') return 'cloud.damaged';
  if (name === 'NothingToBackUpError') return 'cloud.nothing';
  if (name === 'VaultLockedError') return 'restore.locked';
  return apiErrorTextKey(error);
}

export const cloudErrorText = (error: unknown, t: Translate): string => t(cloudErrorKey(error));

/** The code in groups of five joined by "-", as it is shown and saved. */
export function groupedCode(code: string): string {
  return code.match(/.{1,5}/g)?.join('-') ?? code;
}
