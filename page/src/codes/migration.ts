/** Reading the export links of Google's authenticator app (a protobuf payload). */
import { base64OrUrlBytes, toBase32 } from '../lib/bytes';

export type MigrationAlgorithm = 'SHA1' | 'SHA256' | 'SHA512';

export interface MigrationEntry {
  secret: string;
  name: string;
  issuer: string;
  algorithm: MigrationAlgorithm;
  digits: number;
  type: 'hotp' | 'unsupported' | 'totp';
  counter?: number;
}

export interface MigrationPayload {
  accounts: MigrationEntry[];
  batchIndex?: number;
  batchSize?: number;
  unreadable: number;
}

class Reader {
  pos = 0;
  constructor(readonly bytes: Uint8Array) {}

  get done(): boolean {
    return this.pos >= this.bytes.length;
  }

  varint(): number {
    let value = 0;
    let scale = 1;
    for (let i = 0; i < 10; i++) {
      if (this.pos >= this.bytes.length) throw new Error('Invalid varint encoding');
      const byte = this.bytes[this.pos++];
      value += (byte & 0x7f) * scale;
      if ((byte & 0x80) === 0) return value;
      scale *= 128;
    }
    throw new Error('Varint too long (max 10 bytes)');
  }

  lengthDelimited(): Uint8Array {
    const length = this.varint();
    if (length > this.bytes.length - this.pos) {
      throw new Error('Length-delimited field runs past the end of the buffer');
    }
    const out = this.bytes.subarray(this.pos, this.pos + length);
    this.pos += length;
    return out;
  }

  skipBytes(n: number): void {
    if (n > this.bytes.length - this.pos) {
      throw new Error('Length-delimited field runs past the end of the buffer');
    }
    this.pos += n;
  }

  skip(wireType: number): void {
    switch (wireType) {
      case 0:
        this.varint();
        return;
      case 1:
        this.skipBytes(8);
        return;
      case 2:
        this.lengthDelimited();
        return;
      case 5:
        this.skipBytes(4);
        return;
      default:
        throw new Error(`Unsupported wire type: ${wireType}`);
    }
  }
}

export function splitIssuer(rawName: string, rawIssuer: string): { name: string; issuer: string } {
  let name = rawName.trim();
  let issuer = rawIssuer.trim();
  if (issuer) {
    const prefix = `${issuer}:`;
    if (name.toLowerCase().startsWith(prefix.toLowerCase())) name = name.slice(prefix.length).trim();
  } else {
    const colon = name.indexOf(':');
    if (colon >= 0) {
      issuer = name.slice(0, colon).trim();
      name = name.slice(colon + 1).trim();
    }
  }
  return { name: name || 'Account', issuer };
}

const utf8 = new TextDecoder();

function readOtpParameters(bytes: Uint8Array): MigrationEntry {
  const r = new Reader(bytes);
  let secret: Uint8Array | null = null;
  let name = '';
  let issuer = '';
  let algorithm: MigrationAlgorithm = 'SHA1';
  let digits = 6;
  let hotp = false;
  let unsupported = false;
  let counter: number | undefined;
  while (!r.done) {
    const tag = r.varint();
    const field = Math.floor(tag / 8);
    const wire = tag % 8;
    if (wire === 2 && field >= 1 && field <= 3) {
      const value = r.lengthDelimited();
      if (field === 1) secret = value;
      else if (field === 2) name = utf8.decode(value);
      else issuer = utf8.decode(value);
    } else if (wire === 0) {
      const value = r.varint();
      if (field === 4) {
        if (value === 0 || value === 1) algorithm = 'SHA1';
        else if (value === 2) algorithm = 'SHA256';
        else if (value === 3) algorithm = 'SHA512';
        else unsupported = true;
      } else if (field === 5) {
        if (value === 0 || value === 1) digits = 6;
        else if (value === 2) digits = 8;
        else unsupported = true;
      } else if (field === 6) {
        if (value === 1) hotp = true;
        else if (value !== 0 && value !== 2) unsupported = true;
      } else if (field === 7) {
        counter = value;
      }
    } else {
      r.skip(wire);
    }
  }
  if (!secret || secret.length === 0) throw new Error('Missing secret in OtpParameters');
  const split = splitIssuer(name, issuer);
  const entry: MigrationEntry = {
    secret: toBase32(secret),
    name: split.name,
    issuer: split.issuer,
    algorithm,
    digits,
    type: hotp ? 'hotp' : unsupported ? 'unsupported' : 'totp',
  };
  if (counter !== undefined) entry.counter = counter;
  return entry;
}

function dataParameter(text: string): string | null {
  const q = text.indexOf('?');
  if (q < 0) return null;
  for (const pair of text.slice(q + 1).split('&')) {
    const eq = pair.indexOf('=');
    const key = eq < 0 ? pair : pair.slice(0, eq);
    if (key !== 'data') continue;
    const raw = eq < 0 ? '' : pair.slice(eq + 1);
    try {
      return decodeURIComponent(raw);
    } catch {
      return raw;
    }
  }
  return null;
}

export function parseMigrationUri(text: string): MigrationPayload | null {
  try {
    const trimmed = String(text ?? '').trim();
    if (!trimmed.toLowerCase().startsWith('otpauth-migration://')) {
      console.warn('Not a migration URL');
      return null;
    }
    const data = dataParameter(trimmed);
    if (data === null) {
      console.warn('No data parameter found in migration URL');
      return null;
    }
    const bytes = base64OrUrlBytes(data);
    if (!bytes) {
      console.warn('Migration data is not valid base64');
      return null;
    }
    const accounts: MigrationEntry[] = [];
    let batchIndex: number | undefined;
    let batchSize: number | undefined;
    let unreadable = 0;
    const r = new Reader(bytes);
    try {
      while (!r.done) {
        const tag = r.varint();
        const field = Math.floor(tag / 8);
        const wire = tag % 8;
        if (field === 1 && wire === 2) {
          const body = r.lengthDelimited();
          try {
            accounts.push(readOtpParameters(body));
          } catch (error) {
            unreadable++;
            console.warn('Skipping malformed OtpParameters:', error);
          }
        } else if (wire === 0 && field === 3) {
          batchSize = r.varint();
        } else if (wire === 0 && field === 4) {
          batchIndex = r.varint();
        } else {
          r.skip(wire);
        }
      }
    } catch (error) {
      unreadable++;
      console.warn('Migration payload ends in something unreadable:', error);
    }
    if (accounts.length === 0) return null;
    return { accounts, batchIndex, batchSize, unreadable };
  } catch (error) {
    console.warn('Error parsing migration URL:', error);
    return null;
  }
}
