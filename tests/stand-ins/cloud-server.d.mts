export const MAX_BODY_BYTES: number;
export const MAX_COPIES: number;
export const OWNER_PROOF_PREFIX: string;
export type OwnerMode = 'per-install' | 'shared';
export interface StoredCopy {
  id: string;
  created_at: number;
  bytes: number;
  kid: string;
  iid: string;
  data: string;
}
export interface Owner {
  id: string;
  kid: string | null;
  auth: string | null;
  copies: StoredCopy[];
}
export interface SeedSpec {
  kid: string;
  auth: string;
  copies?: Array<{ data: string; created_at?: number; iid?: string; id?: string; kid?: string }>;
  installations?: string[];
}
export interface Injection {
  path?: string;
  times?: number;
  delay?: number;
  status?: number;
  body?: unknown;
  close?: boolean;
  setCookie?: string;
}
export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  json: unknown;
  status: number;
  at: number;
  injected?: Injection | null;
}
export interface CloudBackend {
  answer(path: string, text: string): { status: number; body: unknown };
  setMode(mode: OwnerMode): void;
  reset(): void;
  seed(spec: SeedSpec): Owner;
  ownerOf(iid: string): Owner | null;
  owners(): Owner[];
}
export interface CloudServer {
  origin: string;
  certPem: string;
  log: LoggedRequest[];
  requests(path?: string): LoggedRequest[];
  setMode(mode: OwnerMode): void;
  reset(): void;
  seed(spec: SeedSpec): Owner;
  inject(what: Injection): void;
  ownerOf(iid: string): Owner | null;
  owners(): Owner[];
  close(): Promise<void>;
}
export function ownerProofOf(auth: string, iid: string): string;
export function createCloudBackend(options?: { mode?: OwnerMode }): CloudBackend;
export function startCloudServer(options?: { mode?: OwnerMode }): Promise<CloudServer>;
