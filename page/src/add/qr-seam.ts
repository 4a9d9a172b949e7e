// QR reading from images arrives with the scanner. Until a decoder is set,
// every read fails plainly, so the sheet shows its own failure message.
export type QrDecoder = (source: Blob | string) => Promise<string | null>;

export class QrReaderUnavailableError extends Error {
  constructor() {
    super('Reading QR codes from images is not available');
    this.name = 'QrReaderUnavailableError';
  }
}

let decoder: QrDecoder | null = null;

export function setQrDecoder(next: QrDecoder | null): void {
  decoder = next;
}

/** The text of the QR code in the image, or null when it holds none. */
export function decodeQrImage(source: Blob | string): Promise<string | null> {
  return decoder ? decoder(source) : Promise.reject(new QrReaderUnavailableError());
}
