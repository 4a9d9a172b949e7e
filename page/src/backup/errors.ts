// Failures of opening a password-protected file: ours and other apps' alike.

export class DamagedBackupFileError extends Error {
  readonly reason: string;
  constructor(reason: string) {
    super(`This backup file cannot be opened: ${reason}`);
    this.name = 'DamagedBackupFileError';
    this.reason = reason;
  }
}

export class WrongExportPasswordError extends Error {
  constructor() {
    super('Incorrect password for this backup file');
    this.name = 'WrongExportPasswordError';
  }
}
