// The failures of cloud backup that the screens word themselves.

export class WrongBackupCodeError extends Error {
  constructor() {
    super('This recovery code does not open these backups');
    this.name = 'WrongBackupCodeError';
  }
}

export class DamagedCloudBackupError extends Error {
  constructor() {
    super('The backup could not be read');
    this.name = 'DamagedCloudBackupError';
  }
}

export class NothingToBackUpError extends Error {
  constructor() {
    super('There are no accounts to back up');
    this.name = 'NothingToBackUpError';
  }
}
