// The palette's first opening after a start: the out-of-sight rehearsal after
// the start never shows the window, and the first press of the shortcut shows
// the window transparent and turns it opaque only after the palette with its
// account row was on the page and a frame had run.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { after, before, describe, it } from 'node:test';
import {
  appReady,
  hideWindow,
  homeWith,
  SEEDED,
  sleep,
  startOpenbox,
  startSession,
  stopChild,
  waitFor,
  windows,
  xdotool,
} from './harness.mjs';

const OPAQUE = 0xffffffff;

// The one account the palette lists.
const ACCOUNT = SEEDED;

const seededHome = () => homeWith({ velotide_accounts: [ACCOUNT], velotide_accounts_rev: 1 });

const paletteLeft = (driver) =>
  driver.executeScript(
    'return document.querySelectorAll(\'[data-testid="palette"], [data-testid="palette-rehearsal"]\').length',
  );

describe('the first palette after a start', () => {
  let wm;
  before(async () => {
    wm = await startOpenbox();
  });
  after(async () => {
    await stopChild(wm);
  });

  it('started at login, the rehearsal after the start shows no window and leaves no palette on the page', async () => {
    const home = seededHome();
    const session = await startSession(home, { VELOTIDE_LAUNCHED_AT_LOGIN: '1' });
    try {
      const { driver } = session;
      await waitFor(
        async () => driver.executeScript('return !!document.querySelector(\'[data-testid="app-root"]\')'),
        20000,
        'the page',
      );
      // Well past the rehearsal's delay, checked all along.
      const end = Date.now() + 3000;
      while (Date.now() < end) {
        assert.deepEqual(await windows({ visible: true }), [], 'no window shown');
        await sleep(100);
      }
      assert.equal(await paletteLeft(driver), 0);
    } finally {
      await session.close();
      home.remove();
    }
  });

  it('the first press shows the window transparent and makes it opaque only after the palette was drawn', async () => {
    const home = seededHome();
    const session = await startSession(home);
    const spies = [];
    try {
      const { driver } = session;
      const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
      await appReady(driver);
      await hideWindow(driver);
      // Opacity values as the X server reports them, each with its arrival
      // time (epoch milliseconds); GDK removes the property for full opacity.
      const seen = [];
      const spy = spawn('xprop', ['-spy', '-id', win, '_NET_WM_WINDOW_OPACITY'], {
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      spies.push(spy);
      spy.stdout.on('data', (d) => {
        const at = performance.timeOrigin + performance.now();
        for (const line of d.toString().split('\n')) {
          const m = line.match(/= (\d+)$/);
          if (m) seen.push({ value: Number(m[1]), at });
          else if (/not found/.test(line)) seen.push({ value: OPAQUE, at });
        }
      });
      // The rehearsal has run meanwhile; the page is as it was.
      await sleep(2000);
      assert.equal(await paletteLeft(driver), 0);
      await driver.executeScript(`
        window.__drawn = { inserted: 0, frame: 0 };
        new MutationObserver(() => {
          if (window.__drawn.inserted || !document.querySelector('[data-testid="palette"] [data-account-id="${ACCOUNT.id}"]')) return;
          window.__drawn.inserted = performance.timeOrigin + performance.now();
          requestAnimationFrame(() => (window.__drawn.frame = performance.timeOrigin + performance.now()));
        }).observe(document.body, { childList: true, subtree: true });`);
      seen.length = 0;
      const pressedAt = Date.now();
      await xdotool('key', 'super+shift+2');
      await waitFor(async () => seen.some((s) => s.value === OPAQUE), 5000, 'opaque');
      const drawn = await waitFor(
        async () => {
          const d = await driver.executeScript('return window.__drawn');
          return d.frame ? d : null;
        },
        5000,
        'the palette drawn',
      );
      assert.equal(seen[0].value, 0, 'transparent first');
      // When the host asked for full opacity, before the X server had it (a
      // test build logs it): the spy's arrival times come later still, so they
      // would let a window that turned opaque too early pass.
      const opaqueAt = await waitFor(
        () => {
          const times = [
            ...readFileSync(home.logFile, 'utf8').matchAll(/^\d+ window opacity 1\.0+ set at (\d+)$/gm),
          ].map((m) => Number(m[1]));
          return times.find((t) => t >= pressedAt) ?? null;
        },
        5000,
        'the opacity logged',
      );
      assert.ok(
        drawn.inserted < opaqueAt,
        `the row was on the page before the window turned opaque (${drawn.inserted} < ${opaqueAt})`,
      );
      assert.ok(
        drawn.frame < opaqueAt,
        `a frame ran with it before the window turned opaque (${drawn.frame} < ${opaqueAt})`,
      );
      assert.deepEqual(await windows({ visible: true }), [win]);
    } finally {
      for (const spy of spies) spy.kill('SIGTERM');
      await session.close();
      home.remove();
    }
  });
});
