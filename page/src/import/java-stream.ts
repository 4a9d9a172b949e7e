// The one shape of Java object stream that FreeOTP writes its backup in: a
// java.util.HashMap of strings. Anything else is refused with a reason.
const TC_NULL = 0x70;
const TC_REFERENCE = 0x71;
const TC_CLASSDESC = 0x72;
const TC_OBJECT = 0x73;
const TC_STRING = 0x74;
const TC_BLOCKDATA = 0x77;
const TC_ENDBLOCKDATA = 0x78;
const TC_LONGSTRING = 0x7c;
const BASE_HANDLE = 0x7e0000;

const FIELD_SIZES: Record<string, number> = { B: 1, C: 2, D: 8, F: 4, I: 4, J: 8, S: 2, Z: 1 };

/** Modified UTF-8 (Java's writeUTF) into a string of UTF-16 units. */
export function decodeModifiedUtf8(bytes: Uint8Array): string {
  const units: number[] = [];
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const a = bytes[i];
    if (a < 0x80) {
      units.push(a);
      i += 1;
    } else if ((a & 0xe0) === 0xc0 && i + 1 < bytes.length) {
      units.push(((a & 0x1f) << 6) | (bytes[i + 1] & 0x3f));
      i += 2;
    } else if ((a & 0xf0) === 0xe0 && i + 2 < bytes.length) {
      units.push(((a & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f));
      i += 3;
    } else {
      units.push(0xfffd);
      i += 1;
    }
    if (units.length >= 8192) {
      out += String.fromCharCode(...units);
      units.length = 0;
    }
  }
  return out + String.fromCharCode(...units);
}

class Cursor {
  at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  take(n: number): Uint8Array {
    if (n < 0 || this.at + n > this.bytes.length) throw new Error('truncated');
    const out = this.bytes.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
  u8(): number {
    return this.take(1)[0];
  }
  u16(): number {
    const b = this.take(2);
    return (b[0] << 8) | b[1];
  }
  u32(): number {
    const b = this.take(4);
    return ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) >>> 0;
  }
  utf(): string {
    return decodeModifiedUtf8(this.take(this.u16()));
  }
}

export function JavaObjectStreamReader(bytes: Uint8Array): Map<string, string> {
  const c = new Cursor(bytes);
  if (c.u16() !== 0xaced || c.u16() !== 5) throw new Error('not a Java object stream');
  if (c.u8() !== TC_OBJECT || c.u8() !== TC_CLASSDESC) throw new Error('not an object');
  if (c.utf() !== 'java.util.HashMap') throw new Error('not a HashMap');
  c.take(8); // serialVersionUID
  c.u8(); // flags
  let fieldBytes = 0;
  for (let fields = c.u16(); fields > 0; fields--) {
    const size = FIELD_SIZES[String.fromCharCode(c.u8())];
    if (size === undefined) throw new Error('unexpected field');
    c.utf();
    fieldBytes += size;
  }
  if (c.u8() !== TC_ENDBLOCKDATA || c.u8() !== TC_NULL) throw new Error('unexpected class');
  c.take(fieldBytes);
  if (c.u8() !== TC_BLOCKDATA || c.u8() !== 8) throw new Error('unexpected map header');
  c.u32(); // capacity
  const size = c.u32();
  // The class description and the map take the first two handles.
  const strings: string[] = [];
  const handleBase = BASE_HANDLE + 2;
  const readString = (): string => {
    const tag = c.u8();
    if (tag === TC_STRING) {
      const s = c.utf();
      strings.push(s);
      return s;
    }
    if (tag === TC_LONGSTRING) {
      const high = c.u32();
      const low = c.u32();
      if (high !== 0) throw new Error('string too long');
      const s = decodeModifiedUtf8(c.take(low));
      strings.push(s);
      return s;
    }
    if (tag === TC_REFERENCE) {
      const index = c.u32() - handleBase;
      if (index < 0 || index >= strings.length) throw new Error('bad reference');
      return strings[index];
    }
    throw new Error('not a string');
  };
  const map = new Map<string, string>();
  for (let i = 0; i < size; i++) {
    const key = readString();
    map.set(key, readString());
  }
  return map;
}
