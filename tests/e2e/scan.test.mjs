import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  activeWindow,
  geometry,
  hostCall,
  makeHome,
  opacity,
  startChild,
  startOpenbox,
  startSession,
  stopChild,
  waitFor,
  windows,
  xdotool,
} from './harness.mjs';

// The children of the root window, lowest first (the order XQueryTree gives).
async function stacking() {
  const { stdout } = await promisify(execFile)('xwininfo', ['-root', '-children']);
  return [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => Number(m[1]));
}

// The child of the root that holds the window (its frame under a window manager).
async function topOf(win) {
  let id = Number(win);
  for (;;) {
    const { stdout } = await promisify(execFile)('xwininfo', ['-id', String(id), '-tree']);
    const parent = Number(stdout.match(/Parent window id: (0x[0-9a-f]+)/)[1]);
    const root = Number(stdout.match(/Root window id: (0x[0-9a-f]+)/)[1]);
    if (parent === root) return id;
    id = parent;
  }
}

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
    [win] = await waitFor(
      async () => {
        const shown = await windows({ visible: true });
        return shown.length === 1 ? shown : null;
      },
      20000,
      'the window',
    );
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

// Openbox composites nothing: transparency alone left the window in the
// capture, over whatever it covered.
describe('a screen scan under a window manager without a compositor', () => {
  const text = 'otpauth://totp/Under:uma@example.com?secret=GEZDGNBVGY3TQOJQ&issuer=Under';
  let home;
  let session;
  let code;
  let wm;
  let win;

  before(async () => {
    wm = await startOpenbox();
    code = startChild(process.env.VELOTIDE_QR_WINDOW, [text, '300', '250', '4', 'managed']);
    await waitFor(() => code.output.includes('ready'), 10000, 'the code on the screen');
    home = makeHome();
    session = await startSession(home);
    [win] = await waitFor(
      async () => {
        const shown = await windows({ visible: true });
        return shown.length === 1 ? shown : null;
      },
      20000,
      'the window',
    );
  });

  after(async () => {
    await session?.close();
    home?.remove();
    await stopChild(code);
    await stopChild(wm);
  });

  it("finds a code under the app's window, and the window comes back where it was, active", async () => {
    await xdotool('windowmove', win, 280, 240);
    await xdotool('windowactivate', '--sync', win);
    await xdotool('windowraise', win);
    const frame = await topOf(win);
    const { stdout } = await promisify(execFile)('xwininfo', ['-root', '-tree']);
    const popup = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "qr_window"/gm)].map((m) => Number(m[1]));
    await waitFor(
      async () => {
        const order = await stacking();
        const codeTop = popup.length > 0 ? await topOf(popup[0]) : -1;
        return order.indexOf(frame) > order.indexOf(codeTop) && order.indexOf(codeTop) >= 0;
      },
      10000,
      "the app's window above the code",
    );
    const before = await geometry(win);
    // The code (164 pixels square at 300, 250) lies under the window and its frame.
    assert.ok(
      before.x <= 300 && before.x + before.width >= 464 && before.y <= 332 && before.y + before.height >= 414,
      JSON.stringify(before),
    );
    assert.deepEqual(await hostCall(session.driver, 'scan_screen'), { ok: [text] });
    assert.deepEqual(await geometry(win), before);
    assert.equal(Number(await activeWindow()), Number(win));
    assert.equal(await opacity(win), 1);
  });
});
