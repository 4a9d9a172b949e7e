// The import's file chooser and its paste-links dialog, as the main screen
// opens them. The import screens register themselves here; until they do,
// asking fails plainly so that nobody is told a file was imported.
export class ImportUnavailableError extends Error {
  constructor() {
    super('Importing accounts is not available');
    this.name = 'ImportUnavailableError';
  }
}

export interface ImportOpeners {
  chooseFile(): unknown;
  pasteLinks(): unknown;
}

let openers: ImportOpeners | null = null;

export function setImportOpeners(next: ImportOpeners | null): void {
  openers = next;
}

/** True when an import reported a result (accounts were read and saved). */
export async function openImportFile(): Promise<boolean> {
  if (!openers) throw new ImportUnavailableError();
  return Boolean(await openers.chooseFile());
}

export async function openPasteLinks(): Promise<boolean> {
  if (!openers) throw new ImportUnavailableError();
  return Boolean(await openers.pasteLinks());
}
