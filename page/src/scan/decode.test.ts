import { afterEach, describe, expect, it, vi } from 'vitest';
import { boxScale, decodeQrImage, hostDetect, ladderSizes, loadQrDecoder, type Picture, type QrDecode } from './decode';
import { qrPixels as qrFixture } from '../test-support/qr-pixels';

// A picture of the given size that records the sizes it is drawn at.
function picture(width: number, height: number) {
  const drawn: Array<[number, number]> = [];
  const close = vi.fn();
  const p: Picture = {
    width,
    height,
    pixels: (w, h) => {
      drawn.push([w, h]);
      return new Uint8ClampedArray(w * h * 4);
    },
    close,
  };
  return { p, drawn, close };
}

const blob = new Blob([new Uint8Array([1])], { type: 'image/png' });

describe('decodeQrImage', () => {
  it.each([
    [
      4000,
      3000,
      [
        [2000, 1500],
        [1600, 1200],
        [1024, 768],
        [640, 480],
      ],
    ],
    [
      3000,
      4000,
      [
        [1500, 2000],
        [1200, 1600],
        [768, 1024],
        [480, 640],
      ],
    ],
    [
      800,
      600,
      [
        [800, 600],
        [640, 480],
      ],
    ],
    [
      2000,
      1000,
      [
        [2000, 1000],
        [1600, 800],
        [1024, 512],
        [640, 320],
      ],
    ],
    [640, 480, [[640, 480]]],
    [300, 200, [[300, 200]]],
    [
      5000,
      2,
      [
        [2000, 1],
        [1600, 1],
        [1024, 1],
        [640, 1],
      ],
    ],
  ])('a %ix%i picture is tried at %j, all with both inversions, when nothing is found', async (w, h, sizes) => {
    const { p, drawn, close } = picture(w, h);
    const decode = vi.fn<QrDecode>(() => null);
    const text = await decodeQrImage(blob, { loadDecoder: async () => decode, openPicture: async () => p });
    expect(text).toBeNull();
    expect(drawn).toEqual(sizes);
    expect(decode.mock.calls.map(([px, dw, dh, inversion]) => [px.length, dw, dh, inversion])).toEqual(
      sizes.map(([sw, sh]) => [sw * sh * 4, sw, sh, 'attemptBoth']),
    );
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('stops at the first size that gives a text', async () => {
    const { p, drawn, close } = picture(4000, 3000);
    const decode = vi.fn<QrDecode>((_px, w) => (w === 1600 ? 'otpauth://totp/a?secret=JBSWY3DPEHPK3PXP' : null));
    expect(await decodeQrImage(blob, { loadDecoder: async () => decode, openPicture: async () => p })).toBe(
      'otpauth://totp/a?secret=JBSWY3DPEHPK3PXP',
    );
    expect(drawn).toEqual([
      [2000, 1500],
      [1600, 1200],
    ]);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('releases the picture when decoding throws', async () => {
    const { p, close } = picture(100, 100);
    await expect(
      decodeQrImage(blob, {
        loadDecoder: async () => () => {
          throw new Error('broken');
        },
        openPicture: async () => p,
      }),
    ).rejects.toThrow('broken');
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('rejects a source that is no picture', async () => {
    const noPicture = new DOMException('The source image could not be decoded.', 'InvalidStateError');
    await expect(
      decodeQrImage(blob, { loadDecoder: async () => () => null, openPicture: () => Promise.reject(noPicture) }),
    ).rejects.toBe(noPicture);
  });

  it('fetches an image address into a blob first', async () => {
    const { p } = picture(10, 10);
    const open = vi.fn(async (_b: Blob) => p);
    const fetched = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(new Uint8Array([9, 9])));
    await decodeQrImage('blob:velotide://app/1', { loadDecoder: async () => () => null, openPicture: open });
    expect(fetched).toHaveBeenCalledWith('blob:velotide://app/1');
    expect(new Uint8Array(await open.mock.calls[0][0].arrayBuffer())).toEqual(new Uint8Array([9, 9]));
    fetched.mockRestore();
  });

  it('the ladder starts at the largest useful size', () => {
    expect(ladderSizes(2400)).toEqual([2000, 1600, 1024, 640]);
    expect(ladderSizes(1600)).toEqual([1600, 1024, 640]);
    expect(ladderSizes(1000)).toEqual([1000, 640]);
  });
});

describe('the host reads the picture', () => {
  const bridge = (answer: (cmd: string, body: Blob) => Promise<unknown>) => {
    const upload = vi.fn(answer);
    window.__velotide_ipc = { invoke: vi.fn(), upload, listen: vi.fn() };
    return upload;
  };
  afterEach(() => {
    delete window.__velotide_ipc;
  });

  it.each([
    [['otpauth://totp/a?secret=JBSWY3DPEHPK3PXP', 'https://example.com'], 'otpauth://totp/a?secret=JBSWY3DPEHPK3PXP'],
    [[], null],
  ])(
    'its first text (%j) is the answer; the page neither opens the picture nor loads its decoder',
    async (texts, answer) => {
      const invoke = bridge(async () => texts);
      const loadDecoder = vi.fn(async () => () => 'page');
      const openPicture = vi.fn();
      const bytes = new Uint8Array([137, 80, 78, 71, 0, 255, 1]);
      expect(await decodeQrImage(new Blob([bytes]), { loadDecoder, openPicture })).toBe(answer);
      expect(invoke).toHaveBeenCalledTimes(1);
      expect(invoke.mock.calls[0][0]).toBe('detect_qr_image');
      expect(new Uint8Array(await invoke.mock.calls[0][1].arrayBuffer())).toEqual(bytes);
      expect(loadDecoder).not.toHaveBeenCalled();
      expect(openPicture).not.toHaveBeenCalled();
    },
  );

  it('bytes the host cannot open as a picture reject as an unreadable image', async () => {
    bridge(() => Promise.reject({ code: 'not_image', message: 'this is not a picture' }));
    const failure = await decodeQrImage(new Blob(['{"not": "a picture"}']), {
      loadDecoder: async () => () => 'page',
    }).catch((e) => e);
    expect(failure).toBeInstanceOf(DOMException);
    expect(failure.name).toBe('EncodingError');
  });

  it('another failure of the host leaves the picture to the page', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge(() => Promise.reject('Command detect_qr_image not found'));
    const { p } = picture(100, 100);
    expect(await decodeQrImage(blob, { loadDecoder: async () => () => 'page', openPicture: async () => p })).toBe(
      'page',
    );
    vi.mocked(console.warn).mockRestore();
  });

  it('without a host, nothing is sent', async () => {
    expect(await hostDetect(blob)).toBeNull();
  });
});

describe('the decoder', () => {
  it('reads a QR code from RGBA pixels, also an inverted one when asked to try both', async () => {
    const decode = await loadQrDecoder();
    const { pixels, side } = await import('../test-support/qr-pixels').then((m) =>
      m.qrPixels('otpauth://totp/Fixture:me?secret=JBSWY3DPEHPK3PXP', 4),
    );
    expect(decode(pixels, side, side, 'dontInvert')).toBe('otpauth://totp/Fixture:me?secret=JBSWY3DPEHPK3PXP');
    const inverted = pixels.map((v, i) => (i % 4 === 3 ? v : 255 - v));
    expect(decode(inverted, side, side, 'dontInvert')).toBeNull();
    expect(decode(inverted, side, side, 'attemptBoth')).toBe('otpauth://totp/Fixture:me?secret=JBSWY3DPEHPK3PXP');
  });
});

describe('boxScale', () => {
  it('averages each box of source pixels', () => {
    // 4 x 2 grey picture: 0 255 | 100 50 on the first row, 10 20 | 30 40 on the second.
    const grey = [0, 255, 100, 50, 10, 20, 30, 40];
    const src = new Uint8ClampedArray(grey.flatMap((v) => [v, v, v, 255]));
    expect([...boxScale(src, 4, 2, 2, 1)]).toEqual([71, 71, 71, 255, 55, 55, 55, 255]);
    expect(boxScale(src, 4, 2, 4, 2)).toBe(src);
  });

  it('keeps a QR code readable when a grainy picture is halved', async () => {
    const decode = await loadQrDecoder();
    const { pixels, side } = qrFixture('otpauth://totp/Grain:me?secret=JBSWY3DPEHPK3PXP', 6);
    let seed = 7;
    const grainy = pixels.map((v, i) =>
      i % 4 === 3 ? v : v + ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % 41) - 20,
    );
    const half = boxScale(grainy, side, side, side / 2, side / 2);
    expect(decode(half, side / 2, side / 2, 'attemptBoth')).toBe('otpauth://totp/Grain:me?secret=JBSWY3DPEHPK3PXP');
  });
});
