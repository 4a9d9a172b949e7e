// Refusals of a file as a whole. The screens pick their texts by reason.

export type ImportRejectedReason =
  | 'encrypted'
  | 'unknown-format'
  | 'steam-encrypted'
  | 'only-unsupported'
  | 'nothing-readable'
  // The accounts would not fit in the data the host keeps.
  | 'too-large';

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
