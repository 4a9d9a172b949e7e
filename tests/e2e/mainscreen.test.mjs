import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { closeApp, openApp, sleep, totp, windowShot } from './harness.mjs';
import { benchAccounts } from '../bench/common.mjs';

const SECRETS = [
  'JBSWY3DPEHPK3PXP',
  'GEZDGNBVGY3TQOJQ',
  'MFRGGZDFMZTWQ2LK',
  'KRSXG5CTMVRXEZLU',
  'NBSWY3DPFQQHO33S',
  'ONSWG4TFOQ======',
  'IFBEGRCFIZDUQSKK',
  'OBWGC2LOFZ2GK6DU',
  'MZXW6YTBOI======',
  'GE3DQMJVGAZTSNBR',
  'KNSWG4TFORSSA2LT',
  'NVSXK4TTMVZHGZLU',
];
const PEOPLE = [
  ['GitHub', 'octo@example.com', 'Work'],
  ['Slack', 'team@acme.io', 'Work'],
  ['Linear', 'ana@acme.io', 'Work'],
  ['AWS', 'root-admin', 'Work'],
  ['Google', 'ana.lima@gmail.com', 'Personal'],
  ['Dropbox', 'ana@lima.family', 'Personal'],
  ['Proton', 'ana@proton.me', 'Personal'],
  ['Reddit', 'u/anal1ma', 'Personal'],
  ['Coinbase', 'ana.lima', 'Finance'],
  ['Kraken', 'ana-trades', 'Finance'],
  ['PayPal', 'ana@lima.family', 'Finance'],
  ['Stripe', 'billing@acme.io', 'Finance'],
];

export function seedAccounts() {
  return PEOPLE.map(([issuer, name, group], i) => ({
    id: `acct-${String(i).padStart(2, '0')}`,
    name,
    issuer,
    secret: SECRETS[i],
    algorithm: 'SHA1',
    digits: 6,
    // One 60-second account shows that the ring follows the period.
    period: i === 3 ? 60 : 30,
    createdAt: 1_700_000_000_000 + i,
    group,
    groupRank: { Work: 0, Personal: 1, Finance: 2 }[group],
  }));
}

// Screenshots of the window only when VELOTIDE_SHOTS names a folder.
const SHOTS = process.env.VELOTIDE_SHOTS ?? '';

// Page script that sets `list` and `box`, the box the account list scrolls in.
const LIST_BOX = `
  const list = document.querySelector('[data-testid="account-list"]');
  let box = list?.parentElement;
  while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;`;

// The rows the list has drawn once it has been scrolled through: rows below
// the window are drawn only when they come near the screen.
const allRows = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    ${LIST_BOX}
    if (!list) return done(0);
    const frames = (then) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(then, 50)));
    if (box) box.scrollTop = box.scrollHeight;
    frames(() => {
      if (box) box.scrollTop = 0;
      frames(() => done(document.querySelectorAll('[data-testid="account-row"]').length));
    });`);

describe('the main screen in the real window', () => {
  let home;
  let session;
  const accounts = seedAccounts();

  before(
    async () =>
      ({ home, session } = await openApp({ data: { velotide_accounts: accounts, velotide_accounts_rev: 1 } })),
  );
  after(() => closeApp({ home, session }));

  it('lists every stored account, with codes that match an independent TOTP computation', async () => {
    const { driver } = session;
    await driver.wait(async () => (await allRows(driver)) === 12, 10000);
    assert.deepEqual(
      await driver.executeScript(
        `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => r.dataset.accountId)`,
      ),
      accounts.map((a) => a.id),
    );
    // Only rows on screen tick: read those, inside one second away from a
    // second boundary, at the top of the list, in its middle, at its end and
    // back at the top.
    const readInSight = (scroll) =>
      driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      ${LIST_BOX}
      if (box) box.scrollTop = ${scroll} * (box.scrollHeight - box.clientHeight);
      const take = () => {
        const ms = Date.now() % 1000;
        if (ms < 150 || ms > 700) return setTimeout(take, 50);
        const view = box ? box.getBoundingClientRect() : { top: 0, bottom: innerHeight };
        const rows = [...document.querySelectorAll('[data-testid="account-row"]')].filter((r) => {
          const rect = r.getBoundingClientRect();
          return rect.bottom > view.top && rect.top < view.bottom;
        }).map((r) => ({
          id: r.dataset.accountId,
          label: r.querySelector('.truncate').textContent,
          code: r.querySelector('[data-testid="account-code"]').dataset.code,
          shown: r.querySelector('[data-testid="account-code"]').textContent,
          remaining: Number(r.querySelector('[data-testid="countdown-ring"]').dataset.remaining),
          period: Number(r.querySelector('[data-testid="countdown-ring"]').dataset.period),
        }));
        done({ now: Date.now(), rows });
      };
      // Rows scrolled in catch up with the observer's report, a frame later.
      setTimeout(take, 300);`);
    const seen = new Set();
    for (const scroll of [0, 0.5, 1, 0]) {
      const read = await readInSight(scroll);
      assert.ok(read.rows.length >= 4, `rows on screen: ${read.rows.length}`);
      const seconds = Math.floor(read.now / 1000);
      for (const row of read.rows) {
        seen.add(row.id);
        const account = accounts.find((a) => a.id === row.id);
        assert.equal(row.code, totp(account.secret, seconds, { period: account.period }), row.id);
        assert.equal(row.shown, `${row.code.slice(0, 3)} ${row.code.slice(3)}`);
        assert.equal(row.label, `${account.issuer}: ${account.name}`);
        assert.equal(row.period, account.period);
        assert.equal(row.remaining, account.period - (seconds % account.period), row.id);
      }
    }
    assert.deepEqual(
      [...seen].sort(),
      accounts.map((a) => a.id),
    );
    // The ring's arc covers remaining / period of the circle.
    const arc = await driver.executeScript(`
      const ring = document.querySelector('[data-account-id="acct-03"] [data-testid="ring-arc"]');
      return { dash: Number(ring.getAttribute('stroke-dasharray')), offset: Number(ring.getAttribute('stroke-dashoffset')),
               remaining: Number(ring.closest('[data-testid="countdown-ring"]').dataset.remaining) };`);
    assert.ok(Math.abs(arc.offset - arc.dash * (1 - arc.remaining / 60)) < 0.01);
  });

  it('shows the group chips and filters by group', async () => {
    const { driver } = session;
    const chips = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid="group-tab"]')].map((c) => c.textContent)`,
    );
    assert.deepEqual(chips, ['All12', 'Work4', 'Personal4', 'Finance4']);
    const finance = (await driver.findElements(By.css('[data-testid="group-tab"]')))[3];
    await finance.click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="account-row"]'))).length === 4,
      5000,
    );
    await (await driver.findElements(By.css('[data-testid="group-tab"]')))[0].click();
    await driver.wait(async () => (await allRows(driver)) === 12, 5000);
  });

  it('the theme button turns the main screen dark and back, and the choice is stored', async () => {
    const { driver } = session;
    // The drawn background of the screen, its brightness (0 to 255) and the stored choice.
    const state = () =>
      driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [r, g, b] = getComputedStyle(document.querySelector('[data-testid="app-root"]')).backgroundColor.match(/\\d+/g).map(Number);
      chrome.storage.local.get('darkMode').then((stored) => done({
        dark: document.documentElement.classList.contains('dark'), light: Math.round((r + g + b) / 3), stored: stored.darkMode ?? null,
      }));`);
    const before = await state();
    assert.equal(before.dark, false);
    assert.ok(before.light > 200, `a light background at first: ${before.light}`);
    await windowShot(SHOTS, 'main-light');
    await driver.findElement(By.css('[data-testid="theme-toggle"]')).click();
    await driver.wait(
      async () => {
        const s = await state();
        return s.dark && s.light < 60 && s.stored === true;
      },
      5000,
      'dark, drawn dark and stored',
    );
    await windowShot(SHOTS, 'main-dark');
    await driver.findElement(By.css('[data-testid="theme-toggle"]')).click();
    await driver.wait(
      async () => {
        const s = await state();
        return !s.dark && s.light === before.light && s.stored === false;
      },
      5000,
      'light again and stored',
    );
  });

  it('filters by search, typed from anywhere in the list', async () => {
    const { driver } = session;
    await driver.executeScript('document.activeElement?.blur()');
    await driver.actions().sendKeys('pay').perform();
    const search = await driver.findElement(By.css('input[type="search"]'));
    await driver.wait(async () => (await search.getAttribute('value')) === 'pay', 5000);
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="account-row"]'))).length === 1,
      5000,
    );
    const label = await driver.executeScript(
      `return document.querySelector('[data-testid="account-row"] .truncate').textContent`,
    );
    assert.equal(label, 'PayPal: ana@lima.family');
    await search.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await driver.wait(async () => (await allRows(driver)) === 12, 5000);
  });

  it('opens the settings page and comes back to the list', async () => {
    const { driver } = session;
    await driver.findElement(By.css('[data-testid="settings-button"]')).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="settings-page"]')), 5000);
    const texts = await driver.executeScript(
      `return [document.querySelector('header h1').textContent, document.querySelector('[data-testid="version"]').textContent]`,
    );
    assert.deepEqual(texts, ['Settings', 'Version 1.15.2']);
    assert.equal((await driver.findElements(By.css('[data-testid="account-row"]'))).length, 0);
    await windowShot(SHOTS, 'settings-light');
    await driver.findElement(By.css('[data-testid="settings-back"]')).click();
    await driver.wait(async () => (await allRows(driver)) === 12, 5000);
  });
});

describe('a long list in the real window', () => {
  let home;
  let session;
  const accounts = benchAccounts(100);
  const listRows = (driver) =>
    driver.executeScript(
      `return document.querySelectorAll('[data-testid="account-list"] [data-testid="account-row"]').length`,
    );

  before(
    async () =>
      ({ home, session } = await openApp({ data: { velotide_accounts: accounts, velotide_accounts_rev: 1 } })),
  );
  after(() => closeApp({ home, session }));

  it('draws the rows near the screen only, and rows scrolled to show the current code and second', async () => {
    const { driver } = session;
    await driver.wait(async () => (await listRows(driver)) > 0, 10000);
    // Past the start's redraws: still only the first rows.
    await sleep(1500);
    const first = await listRows(driver);
    assert.ok(first >= 8 && first <= 40, `rows drawn at start: ${first}`);
    await driver.executeScript(`
      ${LIST_BOX}
      box.scrollTop = box.scrollHeight;`);
    const last = accounts[99];
    const period = last.period;
    await driver.wait(
      async () =>
        (await driver.findElements(By.css(`[data-account-id="${last.id}"] [data-testid="account-code"]`))).length === 1,
      10000,
    );
    // Rows in between that never came near the screen are still not drawn.
    assert.ok((await listRows(driver)) < 100);
    // Some seconds later the row still follows the clock.
    await sleep(2000);
    const read = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const take = () => {
        const ms = Date.now() % 1000;
        if (ms < 150 || ms > 700) return setTimeout(take, 50);
        const row = document.querySelector('[data-account-id="${last.id}"]');
        done({ now: Date.now(), code: row.querySelector('[data-testid="account-code"]').dataset.code,
               remaining: Number(row.querySelector('[data-testid="countdown-ring"]').dataset.remaining),
               number: row.querySelector('[data-testid="countdown-ring"] span').textContent });
      };
      take();`);
    const seconds = Math.floor(read.now / 1000);
    assert.equal(read.code, totp(last.secret, seconds, { period }));
    assert.equal(read.remaining, period - (seconds % period));
    assert.equal(read.number, String(read.remaining));
  });
});
