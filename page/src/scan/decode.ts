// Finding the text of a QR code in a picture, in pure JavaScript (the page's
// policy allows no WebAssembly). The decoder is loaded on first use.

export type Inversion = 'dontInvert' | 'attemptBoth';

/** The text of the QR code in RGBA pixels, or null. */
export type QrDecode = (pixels: Uint8ClampedArray, width: number, height: number, inversion: Inversion) => string | null;

/** A decoded picture that can be drawn at a smaller size. */
export interface Picture {
  width: number;
  height: number;
  /** The RGBA pixels of the whole picture scaled to width x height. */
  pixels(width: number, height: number): Uint8ClampedArray;
  close(): void;
}

export interface DecodeParts {
  loadDecoder?: () => Promise<QrDecode>;
  openPicture?: (blob: Blob) => Promise<Picture>;
}

export const LADDER = [2000, 1600, 1024, 640] as const;

let loaded: Promise<QrDecode> | null = null;

export function loadQrDecoder(): Promise<QrDecode> {
  loaded ??= import('jsqr').then(
    ({ default: jsQR }) =>
      (pixels, width, height, inversion) =>
        jsQR(pixels, width, height, { inversionAttempts: inversion })?.data ?? null,
    (failure) => {
      // A later use may try again.
      loaded = null;
      throw failure;
    },
  );
  return loaded;
}

/** The longest sides to try for a picture whose longest side is r: the largest useful one first. */
export function ladderSizes(r: number): number[] {
  const sizes = [Math.min(r, LADDER[0])];
  for (const s of LADDER) if (s < r && !sizes.includes(s)) sizes.push(s);
  return sizes;
}

type Canvas2D = { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D };

function canvas2d(width: number, height: number): Canvas2D {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('No 2D canvas');
  return { canvas, context };
}

export async function openBitmap(blob: Blob): Promise<Picture> {
  const bitmap = await createImageBitmap(blob);
  return {
    width: bitmap.width,
    height: bitmap.height,
    pixels(width, height) {
      const { context } = canvas2d(width, height);
      context.drawImage(bitmap, 0, 0, width, height);
      return context.getImageData(0, 0, width, height).data;
    },
    close: () => bitmap.close(),
  };
}

/**
 * The text of the QR code in a file, a blob or an image address, or null.
 * A source that is no picture rejects.
 */
export async function decodeQrImage(source: Blob | string, parts: DecodeParts = {}): Promise<string | null> {
  const decode = await (parts.loadDecoder ?? loadQrDecoder)();
  const blob = typeof source === 'string' ? await (await fetch(source)).blob() : source;
  const picture = await (parts.openPicture ?? openBitmap)(blob);
  try {
    const r = Math.max(picture.width, picture.height);
    if (!(r >= 1)) return null;
    for (const s of ladderSizes(r)) {
      const scale = s / r;
      const width = Math.max(1, Math.round(picture.width * scale));
      const height = Math.max(1, Math.round(picture.height * scale));
      const text = decode(picture.pixels(width, height), width, height, 'attemptBoth');
      if (text) return text;
    }
    return null;
  } finally {
    picture.close();
  }
}
