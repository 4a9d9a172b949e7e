export class LinkRefused extends Error {}
export interface OpenedShareLink {
  version: number;
  flags: number;
  page: string;
  period: number;
  digits: number;
  startCounter: number;
  count: number;
  issuer: string;
  name: string;
  codes: number[];
  codeAt(ms: number): string | null;
}
export function readEnvelope(url: string): { page: string; version: number; flags: number; needsPassword: boolean };
export function decodeShareLink(
  url: string,
  options?: { password?: string; keyInfo?: string },
): Promise<OpenedShareLink>;
