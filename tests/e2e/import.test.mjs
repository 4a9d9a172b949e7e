import assert from 'node:assert/strict';
import { createCipheriv, randomBytes, randomUUID, scryptSync } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { aegisPlainOf } from '../../page/src/test-support/fixtures/import/make-fixtures.mjs';
import { closeApp, countOf, css, openApp, readCode, rowIds, themeShots, toastText, waitFor } from './harness.mjs';
import { totp } from './otp.mjs';

// Written by page/src/test-support/fixtures/import/make-fixtures.mjs, as Aegis writes them.
const FIXTURES = resolve(import.meta.dirname, '../../page/src/test-support/fixtures/import');
const AEGIS = join(FIXTURES, 'aegis-encrypted.json');
const AEGIS_PASSWORD = 'correct horse aegis';
const EXPECTED = [
  { name: 'alice@example.com', issuer: 'Example', secret: 'JBSWY3DPEHPK3PXP', options: {} },
  {
    name: 'octocat',
    issuer: 'GitHub',
    secret: 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ',
    options: { algorithm: 'sha256', digits: 8, period: 60 },
  },
];
const LINKS = ['KRSXG5CTMVRXEZLU', 'MFRGGZDFMZTWQ2LK', 'ONSWG4TFOQYTEMZU'].map(
  (s, i) => `otpauth://totp/Pasted:user${i}?secret=${s}&issuer=Pasted`,
);

// Screenshots of the window (only when VELOTIDE_SHOTS names a folder).
const SHOTS = process.env.VELOTIDE_SHOTS ?? '';
const stored = (home) =>
  JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8')).velotide_accounts ?? [];
async function answerPassword(driver, password) {
  const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
  // Its text reads once it has faded in.
  await driver.wait(until.elementTextMatches(dialog, /This backup is password protected/), 5000);
  assert.match(await dialog.getText(), /set for this backup in Aegis/);
  const field = await dialog.findElement(css('input[type="password"]'));
  await field.sendKeys(password, Key.ENTER);
  await driver.wait(async () => (await countOf(driver, '[data-testid="dialog"]')) === 0, 10000, 'the dialog closed');
}

// The reason under the dialog's field, once it shows: the line may be in
// place before it is drawn.
async function dialogError(driver) {
  const error = await driver.wait(
    until.elementLocated(css('[data-testid="dialog"] [data-testid="dialog-error"]')),
    20000,
  );
  await driver.wait(async () => (await error.getText()) !== '', 10000, 'the reason shown');
  return error.getText();
}

describe('importing files and links', () => {
  let home;
  let session;

  // The open-at-login question, asked once the first accounts arrive, was answered already.
  before(async () => ({ home, session } = await openApp({ data: { desktop_login_offered: true } })));
  after(() => closeApp({ home, session }));

  it('an encrypted Aegis export with a wrong password: asked again with the wrong-password text, nothing imported', async () => {
    const { driver } = session;
    const input = await driver.findElement(css('[data-testid="import-file-input"]'));
    assert.equal(await input.getAttribute('accept'), 'application/json,text/plain,image/*,.maFile,.2fas,.xml');
    await input.sendKeys(AEGIS);
    const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
    await driver.wait(until.elementTextMatches(dialog, /set for this backup in Aegis/), 5000);
    await dialog.findElement(css('input[type="password"]')).sendKeys('not the password', Key.ENTER);
    assert.equal(await dialogError(driver), 'Wrong password for this file');
    assert.deepEqual(await rowIds(driver), []);
    // Cancel ends it quietly.
    const buttons = await driver.findElements(css('[data-testid="dialog"] button'));
    await buttons[0].click();
    await driver.wait(async () => (await countOf(driver, '[data-testid="dialog"]')) === 0, 5000, 'the question closed');
    assert.deepEqual(await driver.findElements(css('[data-testid="toast"]')), []);
    await driver.findElement(css('[data-testid="onboarding-guide"]'));
  });

  it('the same file with its password: its accounts with the right live codes', async () => {
    const { driver } = session;
    await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(AEGIS);
    await answerPassword(driver, AEGIS_PASSWORD);
    const toast = await toastText(driver, /added/);
    assert.match(toast.text, /^3 accounts added\. 1 uses a code type/);
    await driver.wait(async () => (await rowIds(driver)).length === 3, 10000, 'three rows');
    const accounts = stored(home);
    for (const want of EXPECTED) {
      const a = accounts.find((x) => x.name === want.name);
      assert.ok(a, want.name);
      assert.equal(a.issuer, want.issuer);
      assert.equal(a.secret, want.secret);
      const read = await readCode(driver, a.id);
      assert.equal(read.code, totp(want.secret, Math.floor(read.now / 1000), want.options), want.name);
    }
    const steam = accounts.find((a) => a.name === 'gaben');
    assert.deepEqual([steam.type, steam.digits, steam.issuer], ['steam', 5, 'Steam']);
    // The counter-based entry of the file was left out.
    assert.equal(
      accounts.some((a) => a.name === 'counter'),
      false,
    );
  });

  it('three pasted links become three accounts', async () => {
    const { driver } = session;
    // The earlier imports' toasts are sent away, so that the one read below is this import's.
    for (const t of await driver.findElements(css('[data-testid="toast"]'))) await t.click().catch(() => {});
    await driver.wait(async () => (await countOf(driver, '[data-testid="toast"]')) === 0, 5000, 'the toasts gone');
    await driver.findElement(By.css('[data-testid="add-account-button"]')).click();
    const footer = await driver.wait(until.elementLocated(css('[data-testid="add-footer"]')), 10000);
    const paste = await footer.findElement(By.xpath(".//button[normalize-space()='Paste links']"));
    await paste.click();
    const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
    await driver.wait(until.elementTextMatches(dialog, /Paste otpauth:\/\/ links/), 5000);
    const field = await dialog.findElement(css('textarea'));
    await field.sendKeys(LINKS.join(Key.ENTER));
    const buttons = await dialog.findElements(css('button'));
    await buttons[buttons.length - 1].click();
    const toast = await toastText(driver, /3 accounts added/);
    assert.equal(toast.kind, 'success');
    await driver.wait(async () => (await rowIds(driver)).length === 6, 10000, 'six rows');
    assert.deepEqual(
      stored(home)
        .filter((a) => a.issuer === 'Pasted')
        .map((a) => a.name)
        .sort(),
      ['user0', 'user1', 'user2'],
    );
  });

  // The Aegis file with other password slots: `slots(slot)` gives them from its own.
  function aegisWith(name, slots) {
    const file = JSON.parse(readFileSync(AEGIS, 'utf8'));
    file.header.slots = slots(file.header.slots.find((x) => x.type === 1));
    const path = join(home.root, name);
    writeFileSync(path, JSON.stringify(file));
    return path;
  }
  const dismissToasts = async (driver) => {
    for (const t of await driver.findElements(css('[data-testid="toast"]'))) await t.click().catch(() => {});
    await driver.wait(async () => (await countOf(driver, '[data-testid="toast"]')) === 0, 5000, 'the toasts gone');
  };

  it('a file of a thousand password slots is refused at once as damaged', async () => {
    const { driver } = session;
    await dismissToasts(driver);
    const rows = (await rowIds(driver)).length;
    const path = aegisWith('many-slots.json', (slot) =>
      Array.from({ length: 1000 }, () => ({ ...slot, salt: '00'.repeat(32) })),
    );
    await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(path);
    await answerPassword(driver, AEGIS_PASSWORD);
    const toast = await toastText(driver, /damaged/, 10000);
    assert.equal(toast.kind, 'error');
    assert.equal((await rowIds(driver)).length, rows);
  });

  it('the progress of a costly slot offers Cancel, which ends the import at once and quietly', async () => {
    const { driver } = session;
    const setLanguage = (language) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: arguments[0] }).then(() => done(null), (e) => done(String(e)));`,
        language,
      );
    // Two slots of the largest cost allowed, neither of which opens: several seconds of scrypt each.
    const path = aegisWith('costly-slots.json', (slot) =>
      [0, 1].map((i) => ({ ...slot, n: 2 ** 17, r: 8, p: 8, salt: String(i).padStart(2, '0').repeat(32) })),
    );
    const rows = (await rowIds(driver)).length;
    for (const [language, cancel] of [
      ['en', 'Cancel'],
      ['de', 'Abbrechen'],
    ]) {
      await dismissToasts(driver);
      await setLanguage(language);
      await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(path);
      const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
      await driver.wait(until.elementTextMatches(dialog, /Aegis/), 5000);
      await dialog.findElement(css('input[type="password"]')).sendKeys(AEGIS_PASSWORD, Key.ENTER);
      const button = await driver.wait(until.elementLocated(css('[data-testid="import-progress-cancel"]')), 10000);
      await waitFor(
        async () => /\d+%/.test(await (await driver.findElement(css('[data-testid="import-progress"]'))).getText()),
        10000,
        'a figure on the progress',
      );
      assert.equal(await button.getText(), cancel);
      await themeShots(driver, SHOTS, `import-progress-cancel-${language}`);
      const pressed = Date.now();
      await button.click();
      await driver.wait(
        async () => (await countOf(driver, '[data-testid="import-progress"]')) === 0,
        5000,
        'the progress gone',
      );
      // Far sooner than the two derivations would take.
      assert.ok(Date.now() - pressed < 5000);
      assert.deepEqual(await driver.findElements(css('[data-testid="toast"]')), []);
      assert.equal((await rowIds(driver)).length, rows);
    }
    await setLanguage('en');
    // The importer works on as before.
    await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(AEGIS);
    await answerPassword(driver, AEGIS_PASSWORD);
    const toast = await toastText(driver, /already in your list|added/);
    assert.equal(toast.kind, 'info');
  });

  it('an export of 100,000 accounts says they are more than the app keeps, and nothing changes', async () => {
    const { driver } = session;
    const file = join(home.root, 'aegis-100000.json');
    writeFileSync(file, aegisPlainOf(100_000));
    const before = await rowIds(driver);
    await driver.wait(
      async () => (await countOf(driver, '[data-testid="toast"]')) === 0,
      15000,
      'the earlier toasts gone',
    );
    for (const language of SHOTS ? ['en', 'de'] : ['en']) {
      await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; chrome.storage.local.set({ language: arguments[0] }).then(() => done(), () => done());`,
        language,
      );
      await driver.wait(
        async () => (await driver.executeScript('return document.documentElement.lang')).startsWith(language),
        10000,
        language,
      );
      await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(file);
      const toast = await toastText(
        driver,
        language === 'en' ? /more than the app can keep/ : /mehr, als die App/,
        60000,
      );
      assert.equal(toast.kind, 'error');
      if (language === 'en')
        assert.match(toast.text, /^These accounts would be more than the app can keep: .*16 MB.*Nothing was added\.$/);
      await themeShots(driver, SHOTS, `import-too-large-${language}`);
      await driver.wait(async () => (await countOf(driver, '[data-testid="toast"]')) === 0, 15000, 'the toast gone');
    }
    assert.deepEqual(await rowIds(driver), before);
    assert.equal(stored(home).length, before.length);
  });
});

describe('a large encrypted export', () => {
  let home;
  let session;
  before(async () => ({ home, session } = await openApp({ data: { desktop_login_offered: true } })));
  after(() => closeApp({ home, session }));

  // An encrypted Aegis export of the plain export's vault, its slot under `password`.
  function sealedAegis(plain, password) {
    const gcm = (key, data) => {
      const nonce = randomBytes(12);
      const c = createCipheriv('aes-256-gcm', key, nonce);
      return { nonce, ct: Buffer.concat([c.update(data), c.final()]), tag: c.getAuthTag() };
    };
    const master = randomBytes(32);
    const salt = randomBytes(32);
    const slot = gcm(scryptSync(password, salt, 32, { N: 1024, r: 8, p: 1 }), master);
    const vault = gcm(master, Buffer.from(JSON.stringify(JSON.parse(plain).db)));
    const hex = (b) => b.toString('hex');
    return JSON.stringify({
      version: 1,
      header: {
        slots: [
          {
            type: 1,
            uuid: randomUUID(),
            key: hex(slot.ct),
            key_params: { nonce: hex(slot.nonce), tag: hex(slot.tag) },
            n: 1024,
            r: 8,
            p: 1,
            salt: hex(salt),
          },
        ],
        params: { nonce: hex(vault.nonce), tag: hex(vault.tag) },
      },
      db: vault.ct.toString('base64'),
    });
  }

  it("of Aegis: a wrong password asks again, then every account comes once, in the file's order", async () => {
    const { driver } = session;
    const COUNT = 3_000;
    const file = join(home.root, 'aegis-large-encrypted.json');
    const text = sealedAegis(aegisPlainOf(COUNT), 'large secret');
    // Over the size that goes to the reading worker.
    assert.ok(text.length > 256 * 1024, `${text.length} characters`);
    writeFileSync(file, text);
    await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(file);
    const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
    await driver.wait(until.elementTextMatches(dialog, /set for this backup in Aegis/), 5000);
    await dialog.findElement(css('input[type="password"]')).sendKeys('not the password', Key.ENTER);
    assert.equal(await dialogError(driver), 'Wrong password for this file');
    assert.deepEqual(stored(home), []);
    const field = await driver.findElement(css('[data-testid="dialog"] input[type="password"]'));
    await field.clear();
    await field.sendKeys('large secret', Key.ENTER);
    const toast = await toastText(driver, /added/, 60000);
    assert.match(toast.text, /^3,?000 accounts added/);
    const accounts = stored(home);
    assert.deepEqual(
      accounts.map((a) => a.name),
      Array.from({ length: COUNT }, (_, i) => `user${i}@example.com`),
    );
    assert.equal(new Set(accounts.map((a) => a.id)).size, COUNT);
  });

  it("of our own: a wrong password asks again, then every account comes once, in the file's order", async () => {
    const { driver } = session;
    const COUNT = 3_000;
    await driver.manage().setTimeouts({ script: 60000 });
    const text = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       import('/test/backup-probe.js').then((m) => m.buildEncryptedExport(
         Array.from({ length: arguments[0] }, (_, i) => ({ id: 'own' + i, name: 'own' + i + '@example.com', issuer: 'Own ' + (i % 50),
           secret: 'JBSWY3DPEHPK3PXP' + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'[i % 32] + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'[(i >> 5) % 32] + 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'[(i >> 10) % 32],
           algorithm: 'SHA1', digits: 6, period: 30, createdAt: 1700000000000 + i })), 'own secret')).then(done, (e) => done(String(e)));`,
      COUNT,
    );
    assert.ok(text.length > 256 * 1024, `${text.length} characters`);
    const file = join(home.root, 'own-large-encrypted.json');
    writeFileSync(file, text);
    const before = stored(home).length;
    await driver.wait(
      async () => (await countOf(driver, '[data-testid="toast"]')) === 0,
      15000,
      'the earlier toasts gone',
    );
    await driver.findElement(css('[data-testid="import-file-input"]')).sendKeys(file);
    const dialog = await driver.wait(until.elementLocated(css('[data-testid="dialog"]')), 10000);
    await driver.wait(until.elementTextMatches(dialog, /This backup is password protected/), 5000);
    await dialog.findElement(css('input[type="password"]')).sendKeys('not the password', Key.ENTER);
    assert.equal(await dialogError(driver), 'Wrong password for this file');
    assert.equal(stored(home).length, before);
    const field = await driver.findElement(css('[data-testid="dialog"] input[type="password"]'));
    await field.clear();
    await field.sendKeys('own secret', Key.ENTER);
    const toast = await toastText(driver, /added/, 60000);
    assert.match(toast.text, /^3,?000 accounts added/);
    const accounts = stored(home);
    assert.deepEqual(
      accounts.slice(0, COUNT).map((a) => a.name),
      Array.from({ length: COUNT }, (_, i) => `own${i}@example.com`),
    );
    assert.equal(accounts.length, before + COUNT);
  });
});
