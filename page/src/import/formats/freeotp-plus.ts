// FreeOTP+: its JSON list of tokens, in FreeOTP's token shape.
import { freeOtpTokenToEntry } from '../freeotp-token';
import { found, type ImportFormat } from './common';

export const freeOtpPlus: ImportFormat = {
  id: 'freeotp-plus',
  label: 'FreeOTP+',
  sniff: (json) => Array.isArray(json.tokens),
  read: (json) => found((json.tokens as unknown[]).map((token) => freeOtpTokenToEntry(token))),
};
