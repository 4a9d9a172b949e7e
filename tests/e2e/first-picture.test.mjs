import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { homeWith, opacity, sleep, startSession, waitFor, windowPixels, windows } from './harness.mjs';
import { benchAccounts } from '../bench/common.mjs';

// The window's picture as one mark per row of pixels: whether the row holds
// any colour but the top left pixel's. A ticking code keeps these; a spinner
// in place of the list, or rows pushed down by a notice, do not.
async function rowMarks(win) {
  const { width, height, at } = await windowPixels(win);
  const [r0, g0, b0] = at(0, 0);
  const marks = new Uint8Array(height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = at(x, y);
      if (r !== r0 || g !== g0 || b !== b0) {
        marks[y] = 1;
        break;
      }
    }
  }
  return marks;
}

const differingRows = (a, b) => a.reduce((n, v, i) => n + (v !== b[i]), 0);

describe('the first picture at start', () => {
  const cases = [
    // Three or more accounts and no backup yet: the backup reminder shows above the rows.
    {
      name: 'with stored accounts it is the list, its backup reminder already in place',
      data: { velotide_accounts: benchAccounts(100), velotide_accounts_rev: 1 },
      settled: '[data-testid="backup-reminder"]',
    },
    { name: 'on a first start it is the guide', data: undefined, settled: '[data-testid="list-empty"]' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const home = homeWith(c.data);
      let session;
      // Every picture a person could see (the window mapped and opaque), from
      // the start until the screen has settled.
      const seen = [];
      let watching = true;
      const watcher = (async () => {
        let win;
        while (watching) {
          win ??= (await windows({ visible: true }))[0];
          if (win) {
            try {
              if ((await opacity(win)) === 1) seen.push(await rowMarks(win));
            } catch {
              // unmapped meanwhile
            }
          }
          await sleep(10);
        }
      })();
      try {
        session = await startSession(home);
        const { driver } = session;
        await driver.wait(until.elementLocated(By.css('[data-testid="app-root"][data-ready="true"]')), 20000);
        await driver.wait(until.elementLocated(By.css(c.settled)), 20000);
        const settledAt = seen.length;
        await waitFor(() => seen.length > settledAt, 10000, 'a picture of the settled screen');
      } finally {
        watching = false;
        await watcher;
        // Closed before the next case looks for its window.
        await session?.close();
        await waitFor(async () => (await windows({ visible: true })).length === 0, 10000, 'the window gone');
        home.remove();
      }
      const last = seen[seen.length - 1];
      const moved = seen.map((marks) => differingRows(marks, last)).findIndex((n) => n > last.length * 0.01);
      assert.equal(moved, -1, `picture ${moved + 1} of ${seen.length} differs from the settled screen`);
    });
  }
});
