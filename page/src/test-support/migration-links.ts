// Migration links for tests, written with an independent protobuf encoder.
import protobuf from 'protobufjs';

export interface FixtureEntry {
  secret: Uint8Array;
  name: string;
  issuer?: string;
  type?: number;
}

export function migrationLink(entries: FixtureEntry[], batch?: { size: number; index: number }): string {
  const w = protobuf.Writer.create();
  for (const e of entries) {
    const p = protobuf.Writer.create();
    p.uint32((1 << 3) | 2).bytes(e.secret);
    p.uint32((2 << 3) | 2).string(e.name);
    if (e.issuer !== undefined) p.uint32((3 << 3) | 2).string(e.issuer);
    p.uint32((6 << 3) | 0).int32(e.type ?? 2);
    w.uint32((1 << 3) | 2).bytes(p.finish());
  }
  if (batch)
    w.uint32((3 << 3) | 0)
      .uint32(batch.size)
      .uint32((4 << 3) | 0)
      .uint32(batch.index);
  return `otpauth-migration://offline?data=${encodeURIComponent(Buffer.from(w.finish()).toString('base64'))}`;
}
