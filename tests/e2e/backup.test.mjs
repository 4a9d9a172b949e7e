import assert from 'node:assert/strict';
import { createDecipheriv, pbkdf2Sync } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  answerDialog,
  appReady,
  closeApp,
  css,
  declineLoginOffer,
  find,
  makeHome,
  openApp,
  pressDialogButton,
  readRows,
  startReady,
  startSession,
  themeShots,
  totp,
  waitFor,
  windowPid,
  windows,
  xdotool,
} from './harness.mjs';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const PASSWORD = 'export password 9';
const ACCOUNTS = [
  ['mail', 'Mail', 'alice@mail.example', 'JBSWY3DPEHPK3PXP'],
  ['bank', 'Bank', 'alice', 'GEZDGNBVGY3TQOJQ'],
  ['chat', 'Chat', 'al', 'MFRGGZDFMZTWQ2LK'],
].map(([id, issuer, name, secret]) => ({
  id,
  issuer,
  name,
  secret,
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
}));
const SHOTS = process.env.VELOTIDE_SHOTS ?? '';

const click = async (driver, s, ms) => (await find(driver, s, ms)).click();
const type = async (driver, s, text) => (await find(driver, s)).sendKeys(text);

// Screenshots of the window (only when VELOTIDE_SHOTS names a folder).
const shots = (driver, name) => themeShots(driver, SHOTS, name);

const probe = (driver, script, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     import('/test/backup-probe.js')
       .then((backup) => (async (backup, ...args) => { ${script} })(backup, ...args))
       .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`,
    ...args,
  );

const ok = (reply) => {
  assert.ok(!('err' in reply), reply.err);
  return reply.ok;
};

// What an independent reader does with the file: PBKDF2-HMAC-SHA256, then AES-256-GCM.
function openIndependently(text, password) {
  const file = JSON.parse(text);
  const key = pbkdf2Sync(
    Buffer.from(password.normalize('NFKC'), 'utf8'),
    Buffer.from(file.salt, 'base64'),
    file.iterations,
    32,
    'sha256',
  );
  const [version, iv, sealed] = file.data.split('.');
  assert.equal(version, 'v1');
  const bytes = Buffer.from(sealed, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(iv, 'base64'));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  const plain = Buffer.concat([decipher.update(bytes.subarray(0, bytes.length - 16)), decipher.final()]);
  return JSON.parse(plain.toString('utf8'));
}

describe('backups in the real window', () => {
  let home;
  let fresh;
  let session;
  let exported;

  before(async () => ({ home, session } = await openApp()));
  after(async () => {
    await closeApp({ home, session });
    fresh?.remove();
  });

  it("takes the day's copy after the list loads and shows the reminder", async () => {
    const { driver } = session;
    const added = await driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      chrome.storage.local.set({ desktop_login_offered: true })
        .then(() => import('/test/accounts-probe.js'))
        .then((m) => m.addAccounts(arguments[0]))
        .then(() => done('ok'), (e) => done(String(e)));`,
      ACCOUNTS,
    );
    assert.equal(added, 'ok');
    await find(driver, '[data-testid="account-row"]');
    const copies = await waitFor(
      async () => {
        const list = ok(await probe(driver, 'return backup.listSnapshots();'));
        return list.length ? list : null;
      },
      10000,
      'the automatic copy',
    );
    assert.equal(copies.length, 1);
    assert.equal(copies[0].accountCount, 3);
    await find(driver, '[data-testid="backup-reminder"]');
    await shots(driver, 'reminder');
  });

  it('exports a password-protected file into Downloads that an independent reader opens', async () => {
    const { driver } = session;
    await click(driver, '[data-testid="settings-button"]');
    await find(driver, '[data-testid="settings-backup"]');
    await find(driver, '[data-testid="restore-row"]');
    await shots(driver, 'settings-backup');
    await driver.executeScript(
      `document.querySelector('[data-testid="settings-backup"]').scrollIntoView({ block: 'start' });`,
    );
    await shots(driver, 'settings-backup-scrolled');

    await click(driver, '[data-testid="export-open"]');
    await find(driver, '[data-testid="export-dialog"]');
    await shots(driver, 'export-dialog');
    await type(driver, '[data-testid="export-password"]', '1234567');
    await type(driver, '[data-testid="export-password-confirm"]', 'other');
    await click(driver, '[data-testid="export-encrypted"]');
    const error = await find(driver, '[data-testid="export-dialog"] [role="alert"]');
    assert.equal(await error.getText(), 'Use at least 8 characters');
    await shots(driver, 'export-dialog-error');

    // Closing the dialog forgets what was typed.
    await click(driver, '[data-testid="export-cancel"]');
    await driver.wait(async () => (await driver.findElements(css('[data-testid="export-dialog"]'))).length === 0, 5000);
    await click(driver, '[data-testid="export-open"]');
    assert.equal(await (await find(driver, '[data-testid="export-password-confirm"]')).getAttribute('value'), '');
    await type(driver, '[data-testid="export-password"]', PASSWORD);
    await type(driver, '[data-testid="export-password-confirm"]', PASSWORD);
    // Frames keep coming while the key is derived: the derivation runs off the main thread.
    await driver.executeScript(`
      window.__frames = { gaps: [], last: performance.now(), long: [] };
      const tick = (t) => { window.__frames.gaps.push(t - window.__frames.last); window.__frames.last = t; window.__frames.id = requestAnimationFrame(tick); };
      window.__frames.id = requestAnimationFrame(tick);
      try { new PerformanceObserver((l) => window.__frames.long.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask' }); } catch {}
      window.__frames.start = performance.now();`);
    await click(driver, '[data-testid="export-encrypted"]');
    const downloads = join(home.root, 'Downloads');
    const name = await waitFor(
      () => existsSync(downloads) && readdirSync(downloads).find((n) => n.endsWith('.encrypted.json')),
      30000,
      'the file',
    ).catch(async (e) => {
      const state =
        await driver.executeScript(`return { toasts: [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent),
        dialog: !!document.querySelector('[data-testid="export-dialog"]'), error: document.querySelector('[data-testid="export-dialog"] [role="alert"]')?.textContent,
        values: [...document.querySelectorAll('[data-testid="export-dialog"] input')].map((i) => i.value.length) }`);
      const { stdout } = await run('find', [
        home.root,
        '-name',
        '*.json',
        '-newer',
        join(home.appData, 'storage-local.json'),
      ]).catch(() => ({ stdout: '?' }));
      throw new Error(`${e.message}; page: ${JSON.stringify(state)}; files: ${stdout}`);
    });
    const frames = await driver.executeScript(
      `cancelAnimationFrame(window.__frames.id); return { ...window.__frames, took: performance.now() - window.__frames.start };`,
    );
    const gaps = frames.gaps.slice(1);
    console.log(
      `export: ${Math.round(frames.took)} ms, ${gaps.length} frames, longest frame gap ${Math.round(Math.max(...gaps))} ms, long tasks ${JSON.stringify(frames.long.map(Math.round))}`,
    );
    // A derivation on the main thread would stall the frames for most of the export.
    assert.ok(
      gaps.length >= 3 && Math.max(...gaps) < frames.took * 0.8,
      `frames stalled: ${JSON.stringify(gaps.map(Math.round))}`,
    );
    assert.match(name, /^velotide-backup-\d{4}-\d\d-\d\d\.encrypted\.json$/);
    await driver.wait(async () => (await driver.findElements(css('[data-testid="export-dialog"]'))).length === 0, 5000);

    exported = readFileSync(join(downloads, name), 'utf8');
    const file = JSON.parse(exported);
    assert.deepEqual(Object.keys(file), [
      'format',
      'v',
      'kdf',
      'iterations',
      'salt',
      'exportDate',
      'appVersion',
      'data',
    ]);
    assert.equal(file.iterations, 600000);
    const accounts = openIndependently(exported, PASSWORD);
    assert.deepEqual(accounts.map((a) => [a.id, a.secret]).sort(), ACCOUNTS.map((a) => [a.id, a.secret]).sort());
    assert.ok(!exported.includes(ACCOUNTS[0].secret));

    const reminder = JSON.parse(readFileSync(join(home.appData, 'storage-local.json'), 'utf8')).backupReminder;
    assert.equal(reminder.accountCountAtLastBackup, 3);
    await click(driver, '[data-testid="settings-back"]');
    await find(driver, '[data-testid="account-row"]');
    assert.equal((await driver.findElements(css('[data-testid="backup-reminder"]'))).length, 0);
  });

  it('keeps the copy across a restart', async () => {
    const before = ok(await probe(session.driver, 'return backup.listSnapshots();'));
    await session.close();
    session = await startReady(home);
    await find(session.driver, '[data-testid="account-row"]');
    const afterRestart = ok(await probe(session.driver, 'return backup.listSnapshots();'));
    assert.deepEqual(
      afterRestart.map((s) => s.id),
      before.map((s) => s.id),
    );
  });

  it('restores the file into a fresh install with its password, with the same live codes', async () => {
    await session.close();
    fresh = makeHome();
    session = await startSession(fresh);
    const { driver } = session;
    assert.equal(await appReady(driver), 'normal');
    await find(driver, '[data-testid="list-empty"]');
    // Chosen through the import's file chooser, as a person picks the file.
    const path = join(fresh.root, 'velotide-backup.encrypted.json');
    writeFileSync(path, exported);
    const choose = async (password) => {
      await (await find(driver, '[data-testid="import-file-input"]')).sendKeys(path);
      const dialog = await find(driver, '[data-testid="dialog"]');
      await driver.wait(until.elementTextMatches(dialog, /This backup is password protected/), 5000);
      await dialog.findElement(css('input[type="password"]')).sendKeys(password, '\uE007');
    };
    const toastMatching = (pattern) =>
      driver.wait(
        async () => {
          for (const t of await driver.findElements(css('[data-testid="toast"]')))
            if (pattern.test(await t.getText())) return t.getText();
          return false;
        },
        20000,
        `a toast matching ${pattern}`,
      );
    await choose('not it');
    // A wrong password asks again in the same question, saying why.
    const error = await find(driver, '[data-testid="dialog-error"]', 20000);
    assert.equal(await error.getText(), 'Wrong password for this file');
    assert.equal((await driver.findElements(css('[data-testid="account-row"]'))).length, 0);
    const dialog = await find(driver, '[data-testid="dialog"]');
    await dialog.findElement(css('input[type="password"]')).sendKeys(PASSWORD, '\uE007');
    assert.match(await toastMatching(/added/), /^3 accounts added\./);
    await find(driver, '[data-testid="account-row"]');
    await driver.wait(async () => (await driver.findElements(css('[data-testid="account-row"]'))).length === 3, 5000);
    const { now, rows } = await readRows(driver);
    const t = Math.floor(now / 1000);
    assert.deepEqual(
      rows.map((r) => [r.id, r.code]).sort(),
      ACCOUNTS.map((a) => [a.id, totp(a.secret, t, { period: 30 })]).sort(),
    );
  });

  it('a damaged data file set aside leaves the automatic copy to restore from', async () => {
    // The app of the first home must be gone before its file is damaged.
    const pids = await Promise.all((await windows()).map(windowPid));
    assert.ok(pids.length > 0, 'the running app has a window');
    await session.close();
    const running = (pid) => {
      try {
        return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        return false;
      }
    };
    await waitFor(() => !pids.some(running), 15000, 'the app to exit');
    writeFileSync(join(home.appData, 'storage-local.json'), '{');
    const starting = startSession(home);
    // The data file cannot be read: the host asks before anything else; start empty.
    const [win] = await waitFor(
      async () => {
        const w = await windows({ visible: true });
        return w.length ? w : null;
      },
      30000,
      'the recovery question',
    );
    await pressDialogButton(await windowPid(win), 'Set It Aside and Start Empty');
    session = await starting;
    const { driver } = session;
    assert.equal(await appReady(driver), 'normal');
    await find(driver, '[data-testid="restore-offer-banner"]');
    await shots(driver, 'restore-offer');
    await click(driver, '[data-testid="restore-offer"]');
    await answerDialog(driver, 'Restore');
    await driver.wait(async () => (await driver.findElements(css('[data-testid="account-row"]'))).length === 3, 10000);
    // The set-aside notice may still be on screen beside the restore's toast.
    await driver.wait(
      async () => {
        for (const t of await driver.findElements(css('[data-testid="toast"]')))
          if (/3 accounts restored\./.test(await t.getText())) return true;
        return false;
      },
      10000,
      'the restore toast',
    );
    const { now, rows } = await readRows(driver);
    const t = Math.floor(now / 1000);
    assert.deepEqual(
      rows.map((r) => [r.id, r.code]).sort(),
      ACCOUNTS.map((a) => [a.id, totp(a.secret, t, { period: 30 })]).sort(),
    );
    // The accounts are back, so the open-at-login offer comes; answered, the
    // header is free.
    await declineLoginOffer(driver);
    await driver.findElement(By.css('[data-testid="settings-button"]')).click();
    await find(driver, '[data-testid="restore-row"]');
    await driver.executeScript(
      `document.querySelector('[data-testid="restore-list"]').scrollIntoView({ block: 'center' });`,
    );
    await shots(driver, 'restore-list');
  });
});
