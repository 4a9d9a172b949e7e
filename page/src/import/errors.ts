// Refusals of a file as a whole. The screens pick their texts by reason.

export type ImportRejectedReason =
  | 'encrypted'
  | 'unknown-format'
  | 'steam-encrypted'
  | 'only-unsupported'
  | 'nothing-readable';

export type EncryptedElsewhereApp = 'Aegis' | '2FAS' | 'Proton Authenticator' | 'Bitwarden';

export class ImportRejectedError extends Error {
  readonly reason: ImportRejectedReason;
  readonly app?: EncryptedElsewhereApp;
  constructor(reason: ImportRejectedReason, app?: EncryptedElsewhereApp) {
    super(`Import rejected: ${reason}`);
    this.name = 'ImportRejectedError';
    this.reason = reason;
    this.app = app;
  }
}

// A file we recognise but whose reader this build does not carry. Never
// swallowed into "nothing found": the person must not think it was read.
export class ImportNotAvailableError extends Error {
  readonly format: string;
  constructor(format: string) {
    super(`Reading ${format} files is not available`);
    this.name = 'ImportNotAvailableError';
    this.format = format;
  }
}
