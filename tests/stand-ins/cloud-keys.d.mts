export function normalizeCode(text: string): string;
export function cloudKeysOf(text: string): { enc: Uint8Array; mac: Uint8Array; auth: string; kid: string };
export function sealCopy(value: unknown, enc: Uint8Array): string;
export function openCopy(text: string, enc: Uint8Array): unknown;
