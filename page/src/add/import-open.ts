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

export async function openImportFile(): Promise<void> {
  if (!openers) throw new ImportUnavailableError();
  await openers.chooseFile();
}

export async function openPasteLinks(): Promise<void> {
  if (!openers) throw new ImportUnavailableError();
  await openers.pasteLinks();
}
