// Seeded random inputs for every import reader: each must answer or refuse
// with one of its own errors, never crash with anything else. Short here;
// scripts/fuzz-import runs it long (VELOTIDE_FUZZ_CASES, VELOTIDE_FUZZ_SEED).
import { readFileSync } from 'node:fs';
import { afterAll, describe, expect, it } from 'vitest';
import { ImportDispatcher } from './dispatcher';
import { detectImportFormat } from './detect';
import { TwoFasBackupDecryptor } from './encrypted-apps';
import { entriesToAccounts } from './entries';
import { javaHashMap } from '../test-support/fixtures/import/make-fixtures.mjs';
import { FreeOtpXmlReader, readGcmParameters } from './freeotp';
import { JavaObjectStreamReader } from './java-stream';
import { setKdfWorkers } from './kdf';

const CASES = Number(process.env.VELOTIDE_FUZZ_CASES ?? 150);
const SEED = Number(process.env.VELOTIDE_FUZZ_SEED ?? 20261217);

function random(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(xs: readonly T[]) => xs[int(xs.length)];
  return { next, int, pick };
}
type Rng = ReturnType<typeof random>;

const fixture = (name: string) => readFileSync(`${__dirname}/../test-support/fixtures/import/${name}`);
const JSON_FIXTURES = [
  'aegis-plain.json',
  '2fas-v3.2fas',
  '2fas-v4.2fas',
  'freeotp-plus.json',
  'proton-authenticator.json',
  'bitwarden.json',
  'gaben.maFile',
].map((n) => JSON.parse(fixture(n).toString('utf8')));

const ODD_TEXT = [
  '',
  ' ',
  '\uD800',
  'x\uDC00y',
  '\u0000',
  'otpauth://totp/?secret=',
  'steam://',
  '%',
  '%E0%A4%A',
  '😀'.repeat(3),
  'a'.repeat(600),
];
const ODD_VALUES: unknown[] = [null, true, 0, -1, 1e308, NaN, 1.5, [], {}, [null], ...ODD_TEXT];

function mutateBytes(rng: Rng, bytes: Uint8Array): Uint8Array {
  const b = [...bytes];
  for (let n = 1 + rng.int(4); n > 0; n--) {
    const at = rng.int(b.length + 1);
    switch (rng.int(4)) {
      case 0:
        b[at] = rng.int(256);
        break;
      case 1:
        b.splice(at, 1 + rng.int(8));
        break;
      case 2:
        b.splice(
          at,
          0,
          ...Array.from({ length: 1 + rng.int(8) }, () => rng.pick([0, 0x71, 0x74, 0x7c, 0x78, 0xff, rng.int(256)])),
        );
        break;
      default:
        b.length = at;
    }
  }
  return Uint8Array.from(b);
}

function mutateJson(rng: Rng, value: unknown, depth = 0): unknown {
  if (rng.next() < 0.08) return rng.pick(ODD_VALUES);
  if (Array.isArray(value)) {
    const out = value.map((v) => mutateJson(rng, v, depth + 1));
    if (rng.next() < 0.1) out.push(rng.pick(ODD_VALUES));
    return out;
  }
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) if (rng.next() > 0.05) out[k] = mutateJson(rng, v, depth + 1);
    return out;
  }
  if (typeof value === 'string' && rng.next() < 0.2) return value + rng.pick(ODD_TEXT);
  return value;
}

const tally = { cases: 0, crashes: [] as string[], started: Date.now() };
function expectOnly(what: string, input: unknown, run: () => unknown, allowed: (e: unknown) => boolean) {
  tally.cases += 1;
  try {
    run();
  } catch (error) {
    if (!allowed(error)) tally.crashes.push(`${what}: ${String(error)} on ${JSON.stringify(input)?.slice(0, 300)}`);
  }
}
async function expectOnlyAsync(
  what: string,
  input: unknown,
  run: () => Promise<unknown>,
  allowed: (e: unknown) => boolean,
) {
  tally.cases += 1;
  try {
    await run();
  } catch (error) {
    if (!allowed(error)) tally.crashes.push(`${what}: ${String(error)} on ${JSON.stringify(input)?.slice(0, 300)}`);
  }
}
const named =
  (...names: string[]) =>
  (e: unknown) =>
    e instanceof Error && names.includes(e.name);
const withMessage =
  (...messages: string[]) =>
  (e: unknown) =>
    e instanceof Error && e.name === 'Error' && messages.includes(e.message);

afterAll(() => {
  console.log(
    `import fuzz: seed ${SEED}, ${tally.cases} cases, ${tally.crashes.length} crashes, ${Date.now() - tally.started} ms`,
  );
});

describe(`import readers under random input (seed ${SEED}, ${CASES} cases each)`, () => {
  it('JavaObjectStreamReader', () => {
    const rng = random(SEED);
    const base = javaHashMap([
      ['masterKey', '{"a":1}'],
      ['id', 'v'],
      ['id-token', 'v'],
      ['tokenOrder', '["id"]'],
    ]);
    const known = withMessage(
      'not a Java object stream',
      'not an object',
      'not a HashMap',
      'unexpected field',
      'unexpected class',
      'unexpected map header',
      'bad reference',
      'string too long',
      'not a string',
      'truncated',
    );
    for (let i = 0; i < CASES; i++) {
      const bytes = mutateBytes(rng, base);
      expectOnly('java', [...bytes], () => JavaObjectStreamReader(bytes), known);
    }
    expect(tally.crashes).toEqual([]);
  });

  it('readGcmParameters', () => {
    const rng = random(SEED + 1);
    const known = withMessage('truncated parameters', 'unexpected parameters', 'no nonce in parameters');
    const base = Uint8Array.from([0x30, 17, 0x04, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x02, 1, 16]);
    for (let i = 0; i < CASES; i++) {
      const bytes = mutateBytes(rng, base);
      expectOnly('gcm', [...bytes], () => readGcmParameters(bytes), known);
    }
    expect(tally.crashes).toEqual([]);
  });

  it('FreeOtpXmlReader', () => {
    const rng = random(SEED + 2);
    const base = fixture('tokens.xml');
    for (let i = 0; i < CASES; i++) {
      const text = new TextDecoder().decode(mutateBytes(rng, base));
      expectOnly(
        'xml',
        text,
        () => FreeOtpXmlReader(text),
        () => false,
      );
    }
    expect(tally.crashes).toEqual([]);
  });

  it('detectImportFormat and entriesToAccounts', () => {
    const rng = random(SEED + 3);
    for (let i = 0; i < CASES * 4; i++) {
      const json = mutateJson(rng, rng.pick(JSON_FIXTURES));
      expectOnly('detect', json, () => entriesToAccounts(detectImportFormat(json)), named('ImportRejectedError'));
    }
    expect(tally.crashes).toEqual([]);
  });

  it('ImportDispatcher on damaged text and bytes', async () => {
    setKdfWorkers(false);
    const rng = random(SEED + 4);
    const sources = [
      'tokens.xml',
      'gaben.maFile',
      'bitwarden.json',
      '2fas-v4-encrypted.2fas',
      'freeotp-backup.xml',
    ].map(fixture);
    const allowed = named('ImportRejectedError', 'DamagedBackupFileError', 'WrongExportPasswordError');
    for (let i = 0; i < CASES; i++) {
      const bytes = mutateBytes(rng, rng.pick(sources));
      const text = new TextDecoder().decode(bytes);
      await expectOnlyAsync(
        'dispatch',
        text.slice(0, 200),
        () => ImportDispatcher(text, async () => 'pw', 'x.maFile', new Blob([bytes as BlobPart])),
        allowed,
      );
    }
    expect(tally.crashes).toEqual([]);
  });

  it('TwoFasBackupDecryptor on damaged fields', async () => {
    const rng = random(SEED + 5);
    const file = JSON.parse(fixture('2fas-v4-encrypted.2fas').toString('utf8'));
    const allowed = named('DamagedBackupFileError', 'WrongExportPasswordError');
    for (let i = 0; i < Math.ceil(CASES / 10); i++) {
      const broken = {
        ...file,
        servicesEncrypted: new TextDecoder().decode(mutateBytes(rng, new TextEncoder().encode(file.servicesEncrypted))),
      };
      await expectOnlyAsync(
        '2fas',
        broken.servicesEncrypted.slice(0, 100),
        () => TwoFasBackupDecryptor(broken, 'pw'),
        allowed,
      );
    }
    expect(tally.crashes).toEqual([]);
  });
});
