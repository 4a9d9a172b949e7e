import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  hostCall, makeHome, opacity, startChild, startSession, stopChild, waitFor, windows,
} from './harness.mjs';

// Width and height from a PNG's header.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('screen scan and capture through the page', () => {
  const text = 'otpauth://totp/Scan:carol@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Scan';
  let home;
  let session;
  let code;
  let win;

  before(async () => {
    home = makeHome();
    session = await startSession(home);
    [win] = await waitFor(async () => {
      const shown = await windows({ visible: true });
      return shown.length === 1 ? shown : null;
    }, 20000, 'the window');
    code = startChild(process.env.VELOTIDE_QR_WINDOW, [text, '20', '20']);
    await waitFor(() => code.output.includes('ready'), 10000, 'the code on the screen');
  });

  after(async () => {
    await stopChild(code);
    await session?.close();
    home?.remove();
  });

  it('scan_screen answers the text of the code on the screen and leaves the window opaque', async () => {
    assert.deepEqual(await hostCall(session.driver, 'scan_screen'), { ok: [text] });
    assert.equal(await opacity(win), 1);
  });

  it('capture_screen_png answers a PNG address of the whole screen, which is within the limit', async () => {
    const answer = await hostCall(session.driver, 'capture_screen_png');
    assert.equal(typeof answer.ok, 'string', JSON.stringify(answer).slice(0, 200));
    const prefix = 'data:image/png;base64,';
    assert.ok(answer.ok.startsWith(prefix));
    assert.deepEqual(pngSize(Buffer.from(answer.ok.slice(prefix.length), 'base64')), { width: 1280, height: 1024 });
    assert.equal(await opacity(win), 1);
  });
});
