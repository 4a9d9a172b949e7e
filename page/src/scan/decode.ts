// Finding the text of a QR code in a picture. In the app the host's detector
// reads it, away from the window's thread: the page's own decoder (pure
// JavaScript, the policy allows no WebAssembly) took seconds on a grainy
// photo and held the window still meanwhile. The page's decoder, loaded on
// first use, reads pictures only where no host answers.
import { isNativeFailure } from '../native';

export type Inversion = 'dontInvert' | 'attemptBoth';

/** The text of the QR code in RGBA pixels, or null. */
export type QrDecode = (
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  inversion: Inversion,
) => string | null;

/** A decoded picture that can be drawn at a smaller size. */
export interface Picture {
  width: number;
  height: number;
  /** The RGBA pixels of the whole picture scaled to width x height. */
  pixels(width: number, height: number): Uint8ClampedArray;
  close(): void;
}

/** The texts of the QR codes the host found in a picture, or null when no host can read it. */
export type HostDetect = (blob: Blob) => Promise<string[] | null>;

export interface DecodeParts {
  detect?: HostDetect;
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

// Largest side read from a picture before averaging down; bigger pictures are
// drawn at this size first.
export const SOURCE_LIMIT = 4000;

/**
 * RGBA pixels scaled down by averaging each target pixel's box of source
 * pixels. Sampled scaling keeps a photo's grain, and grain multiplies the
 * decoder's finder candidates: seconds per size instead of a fraction.
 */
export function boxScale(src: Uint8ClampedArray, sw: number, sh: number, dw: number, dh: number): Uint8ClampedArray {
  if (dw === sw && dh === sh) return src;
  const out = new Uint8ClampedArray(dw * dh * 4);
  const xs = new Int32Array(dw + 1);
  for (let x = 0; x <= dw; x++) xs[x] = Math.min(sw, Math.floor((x * sw) / dw));
  for (let y = 0; y < dh; y++) {
    const y0 = Math.floor((y * sh) / dh);
    const y1 = Math.max(y0 + 1, Math.min(sh, Math.floor(((y + 1) * sh) / dh)));
    for (let x = 0; x < dw; x++) {
      const x0 = xs[x];
      const x1 = Math.max(x0 + 1, xs[x + 1]);
      let r = 0;
      let g = 0;
      let b = 0;
      for (let yy = y0; yy < y1; yy++) {
        let i = (yy * sw + x0) * 4;
        for (let xx = x0; xx < x1; xx++, i += 4) {
          r += src[i];
          g += src[i + 1];
          b += src[i + 2];
        }
      }
      const n = (y1 - y0) * (x1 - x0);
      const o = (y * dw + x) * 4;
      out[o] = r / n;
      out[o + 1] = g / n;
      out[o + 2] = b / n;
      out[o + 3] = 255;
    }
  }
  return out;
}

export async function openBitmap(blob: Blob): Promise<Picture> {
  const bitmap = await createImageBitmap(blob);
  let source: { data: Uint8ClampedArray; width: number; height: number } | null = null;
  // The whole picture once (at most SOURCE_LIMIT on its longer side); every size is averaged from it.
  const read = () => {
    if (source) return source;
    const r = Math.max(bitmap.width, bitmap.height);
    const scale = r > SOURCE_LIMIT ? SOURCE_LIMIT / r : 1;
    const width = Math.max(1, Math.round(bitmap.width * scale));
    const height = Math.max(1, Math.round(bitmap.height * scale));
    const { context } = canvas2d(width, height);
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, width, height);
    source = { data: context.getImageData(0, 0, width, height).data, width, height };
    return source;
  };
  return {
    width: bitmap.width,
    height: bitmap.height,
    pixels(width, height) {
      const s = read();
      return boxScale(s.data, s.width, s.height, width, height);
    },
    close: () => {
      source = null;
      bitmap.close();
    },
  };
}

/** The host's detector; a picture it cannot open rejects as an unreadable image. */
export const hostDetect: HostDetect = async (blob) => {
  const host = typeof window === 'undefined' ? undefined : window.__velotide_ipc;
  if (!host?.upload) return null;
  try {
    // The bytes as they are: as base64 in JSON arguments, a large photo
    // held the page still for most of a second.
    return (await host.upload('detect_qr_image', blob)) as string[];
  } catch (failure) {
    if (isNativeFailure(failure, 'not_image')) throw new DOMException('The picture could not be read', 'EncodingError');
    console.warn('The host could not read the picture; reading it here:', failure);
    return null;
  }
};

/**
 * The text of the QR code in a file, a blob or an image address, or null.
 * A source that is no picture rejects.
 */
export async function decodeQrImage(source: Blob | string, parts: DecodeParts = {}): Promise<string | null> {
  const blob = typeof source === 'string' ? await (await fetch(source)).blob() : source;
  const found = await (parts.detect ?? hostDetect)(blob);
  if (found) return found[0] ?? null;
  const decode = await (parts.loadDecoder ?? loadQrDecoder)();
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
