// 2FAS: a list of services, or one encrypted text of them; groups by id.
import { TwoFasBackupDecryptor } from '../encrypted-apps';
import { isBlank, isObject, type ImportDetection, type ImportEntry } from '../entries';
import { ImportRejectedError } from '../errors';
import { found, groupNames, has, list, type ImportFormat } from './common';

const either = (a: unknown, b: unknown) => (isBlank(a) ? b : a);

function read(json: Record<string, unknown>): ImportDetection {
  const services = list(json.services);
  if (services.length === 0 && typeof json.servicesEncrypted === 'string' && json.servicesEncrypted !== '') {
    throw new ImportRejectedError('encrypted', '2FAS');
  }
  const groups = groupNames(json.groups, 'id');
  return found(
    services.map((s) => {
      if (!isObject(s)) return s;
      const otp = isObject(s.otp) ? s.otp : {};
      return {
        type: otp.tokenType,
        name: either(otp.account, s.name),
        issuer: either(otp.issuer, s.name),
        secret: s.secret,
        algorithm: otp.algorithm,
        digits: otp.digits,
        period: otp.period,
        group: s.groupId === undefined ? undefined : groups.get(s.groupId),
      } satisfies ImportEntry;
    }),
  );
}

export const twoFas: ImportFormat = {
  id: '2fas',
  label: '2FAS',
  sniff: (json) => Array.isArray(json.services) || has(json, 'servicesEncrypted'),
  read,
  encrypted: (json) =>
    (!Array.isArray(json.services) || json.services.length === 0) &&
    typeof json.servicesEncrypted === 'string' &&
    json.servicesEncrypted !== '',
  decrypt: (json, password) => TwoFasBackupDecryptor(json, password),
};
