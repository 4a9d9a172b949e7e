import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { By, until } from 'selenium-webdriver';
import { appReady, closeApp, openApp, startSession, trayClient, waitFor, windowPid, windows } from './harness.mjs';

const run = promisify(execFile);

const ACCOUNT = {
  id: 'acct-lang',
  name: 'ana@example.com',
  issuer: 'Example',
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000,
};

async function clipboard() {
  try {
    return (await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 3000 })).stdout;
  } catch {
    return null;
  }
}

// The code and the countdown as drawn: their characters in the order they
// stand on the screen from left to right, with the code they stand for.
const DRAWN = `
  const inOrder = (el) => {
    const node = el.firstChild;
    const chars = [];
    for (let i = 0; i < node.length; i += 1) {
      if (!node.data[i].trim()) continue;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      chars.push([range.getBoundingClientRect().left, node.data[i]]);
    }
    return chars.sort((a, b) => a[0] - b[0]).map((c) => c[1]).join('');
  };
  const code = document.querySelector('[data-testid="account-code"]');
  const ring = document.querySelector('[data-testid="countdown-ring"]');
  return { code: code.dataset.code, drawn: inOrder(code), remaining: ring.dataset.remaining,
    ringDrawn: inOrder(ring.querySelector('span')), dir: document.documentElement.dir };`;

const setLocal = (driver, items) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     chrome.storage.local.set(arguments[0]).then(() => done(null), (e) => done(String(e)));`,
    items,
  );

describe('language and theme follow the stored choice', () => {
  let home;
  let session;

  before(async () => {
    ({ home, session } = await openApp({ data: { velotide_accounts: [ACCOUNT], velotide_accounts_rev: 1 } }));
  });

  after(() => closeApp({ home, session }));

  it('Arabic lays the document out right to left, and back', async () => {
    const { driver } = session;
    const doc = () => driver.executeScript('return [document.documentElement.lang, document.documentElement.dir]');
    assert.equal((await doc())[1] === 'rtl', false);
    assert.equal(await setLocal(driver, { language: 'ar' }), null);
    await waitFor(async () => (await doc())[1] === 'rtl', 5000, 'dir=rtl');
    assert.equal((await doc())[0], 'ar');
    await setLocal(driver, { language: 'en' });
    await waitFor(async () => (await doc())[1] !== 'rtl', 5000, 'left to right again');
  });

  it('the web view knows the plural categories the translations are written for', async () => {
    const codes = ['de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'pl', 'tr', 'id'];
    const inView = await session.driver.executeScript(
      'return Object.fromEntries(arguments[0].map((c) => [c, new Intl.PluralRules(c).resolvedOptions().pluralCategories.slice().sort()]))',
      codes,
    );
    const inNode = Object.fromEntries(
      codes.map((c) => [c, new Intl.PluralRules(c).resolvedOptions().pluralCategories.slice().sort()]),
    );
    assert.deepEqual(inView, inNode);
  });

  it('in Arabic the code and the countdown are drawn left to right, as the code is copied', async () => {
    const { driver } = session;
    assert.equal(await setLocal(driver, { language: 'ar' }), null);
    await waitFor(async () => (await driver.executeScript(DRAWN)).dir === 'rtl', 5000, 'dir=rtl');
    try {
      for (let attempt = 0; ; attempt += 1) {
        const before = await driver.executeScript(DRAWN);
        assert.match(before.code, /^\d{6}$/);
        assert.equal(before.drawn, before.code, 'the drawn digit groups read as the code');
        assert.equal(before.ringDrawn, before.remaining);
        await driver.findElement(By.css('[data-row-action]')).click();
        const copied = await waitFor(clipboard, 5000, 'the copied code');
        const after = await driver.executeScript(DRAWN);
        // A period that ended in between changes the code: read again.
        if (after.code !== before.code && attempt < 2) continue;
        assert.equal(copied, before.drawn);
        break;
      }
    } finally {
      await setLocal(driver, { language: 'en' });
    }
    await waitFor(async () => (await driver.executeScript(DRAWN)).dir !== 'rtl', 5000, 'left to right again');
    const english = await driver.executeScript(DRAWN);
    assert.equal(english.drawn, english.code);
  });

  it('dark mode follows the stored choice', async () => {
    const { driver } = session;
    const dark = () => driver.executeScript('return document.documentElement.classList.contains("dark")');
    const background = () => driver.executeScript('return getComputedStyle(document.body).backgroundColor');
    const light = await background();
    await setLocal(driver, { darkMode: true });
    await waitFor(dark, 5000, 'dark class');
    await waitFor(async () => (await background()) !== light, 5000, 'dark background');
    await setLocal(driver, { darkMode: false });
    await waitFor(async () => !(await dark()), 5000, 'light again');
  });
});

describe('German picked in settings', () => {
  let home;
  let session;
  const ACCOUNTS = [
    {
      id: 'acct-long',
      name: 'buchhaltung.abteilung@unternehmensgruppe-beispiel.de',
      issuer: 'Kundenverwaltungsplattform',
      secret: 'JBSWY3DPEHPK3PXP',
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
      createdAt: 1_700_000_000_000,
      group: 'Geschäftskonten',
      groupRank: 0,
    },
    {
      id: 'acct-short',
      name: 'ana@example.com',
      issuer: 'GitHub',
      secret: 'GEZDGNBVGY3TQOJQ',
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
      createdAt: 1_700_000_000_001,
    },
  ];
  const css = (q) => By.css(q);
  const title = (driver) => driver.executeScript('return document.querySelector("header h1")?.textContent ?? ""');
  const trayLabels = async () => {
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    const layout = await trayClient(await windowPid(win), 'layout');
    return layout.filter((i) => i.type !== 'separator').map((i) => i.label);
  };

  before(
    async () =>
      ({ home, session } = await openApp({ data: { velotide_accounts: ACCOUNTS, velotide_accounts_rev: 1 } })),
  );

  after(() => closeApp({ home, session }));

  it('turns the main screen, the add sheet and the tray German', async () => {
    const { driver } = session;
    assert.ok((await trayLabels()).includes('Quit Velotide'));
    await driver.findElement(css('[data-testid="settings-button"]')).click();
    await driver.wait(until.elementLocated(css('[data-testid="settings-page"]')), 5000);
    // The cloud block above grows when its answer comes; click once it has.
    await driver.wait(
      async () =>
        (await driver.executeScript(
          'return document.querySelector("[data-testid=cloud-backup]")?.dataset.view ?? "loading"',
        )) !== 'loading',
      5000,
      'the cloud block settled',
    );
    await driver.findElement(css('button[aria-label^="Language"]')).click();
    await (await driver.wait(until.elementLocated(css('[role="listbox"] button[lang="de"]')), 5000)).click();
    await driver.wait(async () => (await title(driver)) === 'Einstellungen', 5000, 'German settings title');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'de');
    const version = await driver.executeScript('return document.querySelector("[data-testid=version]").textContent');
    assert.match(version, /^Version \d/);

    await driver.findElement(css('[data-testid="settings-back"]')).click();
    await driver.wait(async () => (await driver.findElements(css('[data-testid="account-row"]'))).length === 2, 5000);
    const add = await driver.findElement(css('[data-testid="add-account-button"]'));
    assert.equal(await add.getAttribute('aria-label'), 'Konto hinzufügen');
    assert.equal(
      await driver.findElement(css('input[type="search"]')).getAttribute('placeholder'),
      'Konten durchsuchen...',
    );

    await add.click();
    const sheet = await driver.wait(until.elementLocated(css('[data-testid="add-account-dialog"]')), 5000);
    const sheetText = await sheet.getText();
    assert.match(sheetText, /QR-Code vom Bildschirm scannen/);
    assert.match(sheetText, /Schlüssel eingeben/);

    await waitFor(async () => (await trayLabels()).includes('Velotide beenden'), 5000, 'German tray labels');
    const labels = await trayLabels();
    assert.equal(labels[0], 'Velotide öffnen');
    assert.ok(labels.includes('Nach Updates suchen …'), labels.join(' | '));
    assert.ok(!labels.includes('Quit Velotide'));
  });

  it('is still German after a restart, the tray included', async () => {
    await session.close();
    session = await startSession(home);
    const { driver } = session;
    assert.equal(await appReady(driver), 'normal');
    await driver.wait(
      async () => (await driver.executeScript('return document.documentElement.lang')) === 'de',
      5000,
      'lang=de',
    );
    const add = await driver.findElement(css('[data-testid="add-account-button"]'));
    assert.equal(await add.getAttribute('aria-label'), 'Konto hinzufügen');
    await waitFor(
      async () => (await trayLabels()).includes('Velotide beenden'),
      5000,
      'German tray labels after the restart',
    );
    await driver.findElement(css('[data-testid="settings-button"]')).click();
    await driver.wait(async () => (await title(driver)) === 'Einstellungen', 5000, 'German settings title');
  });
});

const RU = {
  settings: 'Настройки',
  open: 'Открыть Velotide',
  quit: 'Завершить Velotide',
  add: 'Добавить аккаунт',
  search: 'Поиск аккаунтов...',
  manual: 'Ввести ключ',
  scan: 'Сканировать QR с экрана',
};

describe('Russian picked in settings', () => {
  let home;
  let session;
  const css = (q) => By.css(q);
  const title = (driver) => driver.executeScript('return document.querySelector("header h1")?.textContent ?? ""');
  const trayLabels = async () => {
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    const layout = await trayClient(await windowPid(win), 'layout');
    return layout.filter((i) => i.type !== 'separator').map((i) => i.label);
  };

  before(
    async () =>
      ({ home, session } = await openApp({
        data: { velotide_accounts: [ACCOUNT], velotide_accounts_rev: 1, vaultPrompt: { dismissedForever: true } },
      })),
  );

  after(() => closeApp({ home, session }));

  it('turns the page and the tray Russian, and stays so after a restart', async () => {
    let { driver } = session;
    await driver.findElement(css('[data-testid="settings-button"]')).click();
    await driver.wait(until.elementLocated(css('[data-testid="settings-page"]')), 5000);
    // The cloud block above grows when its answer comes; click once it has.
    await driver.wait(
      async () =>
        (await driver.executeScript(
          'return document.querySelector("[data-testid=cloud-backup]")?.dataset.view ?? "loading"',
        )) !== 'loading',
      5000,
      'the cloud block settled',
    );
    await driver.findElement(css('button[aria-label^="Language"]')).click();
    await (await driver.wait(until.elementLocated(css('[role="listbox"] button[lang="ru"]')), 5000)).click();
    await driver.wait(async () => (await title(driver)) === RU.settings, 5000, 'Russian settings title');
    await waitFor(async () => (await trayLabels()).includes(RU.quit), 5000, 'Russian tray labels');
    assert.equal((await trayLabels())[0], RU.open);
    await driver.findElement(css('[data-testid="settings-back"]')).click();
    await driver.wait(async () => (await driver.findElements(css('[data-testid="account-row"]'))).length === 1, 5000);
    const add = await driver.findElement(css('[data-testid="add-account-button"]'));
    assert.equal(await add.getAttribute('aria-label'), RU.add);
    assert.equal(await driver.findElement(css('input[type="search"]')).getAttribute('placeholder'), RU.search);
    await add.click();
    const sheet = await driver.wait(until.elementLocated(css('[data-testid="add-account-dialog"]')), 5000);
    await driver.wait(async () => (await sheet.getText()).includes(RU.manual), 5000, 'the Russian add sheet');
    assert.ok((await sheet.getText()).includes(RU.scan));

    await session.close();
    session = await startSession(home);
    driver = session.driver;
    assert.equal(await appReady(driver), 'normal');
    await driver.wait(
      async () => (await driver.executeScript('return document.documentElement.lang')) === 'ru',
      5000,
      'lang=ru',
    );
    assert.equal(
      await driver.findElement(css('[data-testid="add-account-button"]')).getAttribute('aria-label'),
      RU.add,
    );
    await waitFor(async () => (await trayLabels()).includes(RU.quit), 5000, 'Russian tray labels after the restart');
    await driver.findElement(css('[data-testid="settings-button"]')).click();
    await driver.wait(
      async () => (await title(driver)) === RU.settings,
      5000,
      'Russian settings title after the restart',
    );
  });
});
