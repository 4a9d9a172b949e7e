// The quick-insert road with a long list, as a person types it: the shortcut
// over an application in front, the query typed before the palette may even
// be on screen, Enter, and the code in that application's field, whole and
// alone; keys typed right after Enter come after the code.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { benchAccounts } from '../bench/common.mjs';
import {
  SEEDED,
  activeWindow,
  closeApp,
  hideWindow,
  homeWith,
  startOpenbox,
  startReady,
  startTypeSink,
  totp,
  waitFor,
  windows,
  writeSinkDesktopEntry,
  xdotool,
} from './harness.mjs';

const COUNT = 6000;

// The codes the account may have had from `start` to now.
function codesSince(start) {
  const codes = new Set();
  for (let t = start - 1000; t <= Date.now() + 1000; t += 1000) codes.add(totp(SEEDED.secret, t / 1000));
  return codes;
}

describe(`the palette over ${COUNT} accounts`, () => {
  let home;
  let wm;
  let session;
  let sink;

  before(async () => {
    // The one account that "github" finds, in the middle of the list.
    const accounts = benchAccounts(COUNT - 1);
    accounts.splice(COUNT / 2, 0, SEEDED);
    home = homeWith({ velotide_accounts: accounts, velotide_accounts_rev: 1 });
    writeSinkDesktopEntry(home);
    wm = await startOpenbox();
    session = await startReady(home);
    sink = await startTypeSink(home);
  });

  after(() => closeApp({ home, session }, sink, wm));

  async function sinkEmptyInFront() {
    await hideWindow(session.driver);
    await sink.bringForward();
    await xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => sink.typed() === '', 5000, 'the field emptied');
  }

  // The main screen's own search box under the palette.
  const mainSearch = () =>
    session.driver.executeScript(`return [...document.querySelectorAll('[data-ui="search"]')]
      .filter((el) => !el.closest('[data-testid="palette"]')).map((el) => el.value)`);

  it('the shortcut, "github" typed 150 ms later at 40 ms a key, and Enter: the field holds that account\'s code and nothing else', async () => {
    await sinkEmptyInFront();
    const start = Date.now();
    // One process for all the keys, so that their timing is the one asked for.
    await xdotool(
      'key',
      'super+shift+2',
      'sleep',
      '0.15',
      'type',
      '--args',
      '1',
      '--delay',
      '40',
      'github',
      'sleep',
      '0.04',
      'key',
      'Return',
    );
    await waitFor(() => sink.typed().length >= 6, 10000, 'the code typed').catch(async (e) => {
      const query = await session.driver.executeScript(
        `return document.querySelector('[data-testid="palette"] input')?.value ?? null`,
      );
      throw new Error(
        `${e.message}: the field holds "${sink.typed()}", the palette's query is ${JSON.stringify(query)}, the main search ${JSON.stringify(await mainSearch())}`,
      );
    });
    // Anything typed after it would have come by now.
    await new Promise((r) => setTimeout(r, 500));
    const typed = sink.typed();
    assert.ok(codesSince(start).has(typed), `the field holds "${typed}", not the account's code`);
    assert.equal(await activeWindow(), sink.win);
    assert.deepEqual(await windows({ visible: true }), []);
    assert.ok(
      (await mainSearch()).every((v) => v === ''),
      "no key reached the main screen's search",
    );
  });

  it('keys typed right after Enter wait until the code is in', async () => {
    await sinkEmptyInFront();
    const { driver } = session;
    await xdotool('key', 'super+shift+2');
    await waitFor(
      async () => (await driver.findElements(By.css(`[data-testid="palette"] [data-account-id]`))).length > 0,
      10000,
      'the palette',
    );
    await xdotool('type', '--delay', '40', 'github');
    await waitFor(
      async () =>
        (await driver.findElements(By.css(`[data-testid="palette"] [data-palette-index] [data-account-id]`))).length ===
        1,
      5000,
      'the query applied',
    );
    const start = Date.now();
    await xdotool('key', 'Return', 'sleep', '0.04', 'type', '--delay', '40', 'xyz');
    await waitFor(() => sink.typed().length >= 9, 10000, 'the code and the keys after it').catch((e) => {
      throw new Error(`${e.message}: the field holds "${sink.typed()}"`);
    });
    await new Promise((r) => setTimeout(r, 500));
    const typed = sink.typed();
    assert.match(typed, /^\d{6}xyz$/, `the field holds "${typed}"`);
    assert.ok(codesSince(start).has(typed.slice(0, 6)), `"${typed.slice(0, 6)}" is not the account's code`);
  });
});
