import qrcode from 'qrcode-generator';

export interface ShareQr {
  /** Modules per side. */
  size: number;
  /** One unit square per dark module, in module coordinates. */
  path: string;
}

/** The link as a QR code (the smallest version that holds it, level M, byte mode), drawn as an SVG path. */
export function drawShareQr(link: string): ShareQr {
  const qr = qrcode(0, 'M');
  // The generator takes one character per byte.
  qr.addData(String.fromCharCode(...new TextEncoder().encode(link)), 'Byte');
  qr.make();
  const size = qr.getModuleCount();
  let path = '';
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) if (qr.isDark(y, x)) path += `M${x} ${y}h1v1h-1z`;
  }
  return { size, path };
}
