// Bytes as text: base64 (stored keys, sealed payloads, backup files), base64url
// without padding (links and identifiers) and base32 (account secrets).
import { base32, base64, base64urlnopad } from '@scure/base';

export function toBase64(bytes: Uint8Array): string {
  return base64.encode(bytes);
}

/** Decodes as the web platform's atob does: padding may be left out, and
 * whitespace is skipped (files of other apps are not always strict).
 * Throws on text that is not base64. */
export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** base64 or base64url text, padded or not; null when it is not base64. */
export function base64OrUrlBytes(text: string): Uint8Array<ArrayBuffer> | null {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(b64)) return null;
  try {
    return fromBase64(b64);
  } catch {
    return null;
  }
}

export function toBase64Url(bytes: Uint8Array): string {
  return base64urlnopad.encode(bytes);
}

/** Padded with "=" to whole groups of eight, as RFC 4648 writes it. */
export function toBase32(bytes: Uint8Array): string {
  return base32.encode(bytes);
}
