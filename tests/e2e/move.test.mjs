import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  closeApp,
  declineLoginOffer,
  makeHome,
  startChild,
  startReady,
  stopChild,
  trayClient,
  waitFor,
  windowPid,
  windows,
  writeData,
} from './harness.mjs';
import { totp } from './otp.mjs';

const run = promisify(execFile);

// The build setting naming the companion extension.
const EXTENSION_ID = 'kbnpgmldchofaejkhgcdmjnlihkmpfoa';
const PASSWORD = 'extension pass 1';
const SECRETS = ['JBSWY3DPEHPK3PXP', 'GEZDGNBVGY3TQOJQ', 'MFRGGZDFMZTWQ2LK'];

// The extension's sealed payload: "v1." + base64 IV + "." + base64 (ciphertext and tag).
function seal(value, key) {
  const iv = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([c.update(JSON.stringify(value), 'utf8'), c.final(), c.getAuthTag()]);
  return `v1.${iv.toString('base64')}.${body.toString('base64')}`;
}

const record = (i) => ({
  id: `ext-${i}`,
  name: `user${i}`,
  issuer: ['Gitea', 'Fastmail', 'Hetzner'][i],
  secret: SECRETS[i],
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1_700_000_000_000 + i,
});

function extensionArea() {
  const salt = randomBytes(16);
  const master = randomBytes(32);
  const key = pbkdf2Sync(PASSWORD.normalize('NFKC'), salt, 100_000, 32, 'sha256');
  const { id, ...rest } = record(2);
  const locked = { id, v: 'ext-vault', fp: 'fingerprint', enc: seal(rest, master) };
  return {
    velotide_accounts: JSON.stringify([record(0), record(1), locked]),
    velotide_accounts_rev: '4',
    syncEnabled: 'false',
    vault_meta: JSON.stringify({
      vaultId: 'ext-vault',
      iterations: 100_000,
      salt: salt.toString('base64'),
      wrappedByPassword: seal(master.toString('base64'), key),
    }),
    activeGroup: '"Work"',
  };
}

describe('moving accounts from the companion extension', () => {
  let home;
  let session;

  before(async () => {
    home = makeHome();
    const chrome = join(home.config, 'google-chrome');
    const db = join(chrome, 'Default', 'Local Extension Settings', EXTENSION_ID);
    mkdirSync(join(chrome, 'Default', 'Local Extension Settings'), { recursive: true });
    writeFileSync(
      join(chrome, 'Local State'),
      JSON.stringify({ profile: { info_cache: { Default: { name: 'Personal' } } } }),
    );
    const entries = join(home.root, 'entries.json');
    writeFileSync(entries, JSON.stringify(extensionArea()));
    await run(process.env.VELOTIDE_LEVELDB_PUT, [db, entries]);
    // Offered already, so the screen opens from the tray here.
    writeData(home, { desktop_move_offered: true, vaultPrompt: { dismissedForever: true } });
    session = await startReady(home);
  });

  after(() => closeApp({ home, session }));

  it('opens from the tray, asks for the password and moves all three with the right codes', async () => {
    const { driver } = session;
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    const pid = await windowPid(win);
    await trayClient(pid, 'click', 'Move from the Chrome Extension…');
    // Looked up afresh each time: the screen renders anew while it loads.
    const find = async (id) =>
      (await driver.findElements(By.css(`[data-testid="move-screen"] [data-testid="${id}"]`)))[0];
    const textOf = async (id) => (await find(id))?.getAttribute('textContent');
    await driver.wait(async () => (await find('move-button')) ?? false, 15000, 'a profile');
    const text = await driver.findElement(By.css('[data-testid="move-screen"]')).getAttribute('textContent');
    assert.ok(text.includes('Chrome · Personal'), text);
    assert.ok(text.includes('Accounts: 3'), text);
    await (await find('move-button')).click();
    await driver.wait(async () => (await find('move-password')) ?? false, 5000, 'the password field');
    await (await find('move-password')).sendKeys('wrong password', Key.ENTER);
    await driver.wait(async () => (await textOf('move-error')) === 'Wrong password', 15000, 'the wrong-password error');
    await (await find('move-password')).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await (await find('move-password')).sendKeys(PASSWORD);
    await (await find('move-password')).sendKeys(Key.ENTER);
    await driver
      .wait(async () => (await find('move-moved')) ?? false, 15000, 'moved')
      .catch(async (e) => {
        const state = await driver.executeScript(
          `const s = document.querySelector('[data-testid="move-screen"]'); return [s?.textContent, s?.querySelector('input[type=password]')?.value]`,
        );
        throw new Error(`${e.message}: ${JSON.stringify(state)}`);
      });
    assert.equal(await textOf('move-message'), '3 accounts added.');
    // The first accounts bring the open-at-login question, over every screen.
    await declineLoginOffer(driver);
    await (await find('move-close')).click();

    const codes = await driver.wait(
      async () => {
        const list = await driver.executeScript(
          `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => [r.dataset.accountId, r.querySelector('[data-testid="account-code"]')?.dataset.code])`,
        );
        return list.length === 3 && list.every(([, c]) => c) ? list : false;
      },
      10000,
      'three rows with codes',
    );
    const now = Date.now() / 1000;
    for (const [id, code] of codes) {
      const secret = SECRETS[Number(id.slice(-1))];
      const near = [now - 1, now, now + 1].map((t) => totp(secret, t));
      assert.ok(near.includes(code), `${id}: ${code} not in ${near}`);
    }
  });
});

describe('moving accounts from a profile Chromium made', () => {
  let home;
  let session;
  let profileName;

  before(async () => {
    home = makeHome();
    // Chromium started once as a user starts it (--no-sandbox: as root it
    // needs it; --password-store=basic: no keyring prompt), in its own
    // folder under the config home, and quit once it has written its files.
    const dir = join(home.config, 'chromium');
    const chromium = startChild('chromium', ['--no-sandbox', '--password-store=basic', 'about:blank'], home.env);
    await waitFor(
      async () => {
        try {
          const { stdout } = await run('xdotool', [
            'search',
            '--onlyvisible',
            '--pid',
            String(chromium.pid),
            '--name',
            '.',
          ]);
          return stdout.trim() !== '' && existsSync(join(dir, 'Default', 'Preferences'));
        } catch {
          return false;
        }
      },
      60000,
      'Chromium started with a fresh profile',
    );
    await stopChild(chromium);
    assert.ok(existsSync(join(dir, 'Local State')), 'Chromium wrote its Local State');
    profileName = JSON.parse(readFileSync(join(dir, 'Local State'), 'utf8')).profile.info_cache.Default.name;
    const entries = join(home.root, 'entries.json');
    writeFileSync(entries, JSON.stringify(extensionArea()));
    // As the extension's first write would make it, beside the browser's own folders.
    mkdirSync(join(dir, 'Default', 'Local Extension Settings'), { recursive: true });
    await run(process.env.VELOTIDE_LEVELDB_PUT, [
      join(dir, 'Default', 'Local Extension Settings', EXTENSION_ID),
      entries,
    ]);
    writeData(home, { desktop_move_offered: true, vaultPrompt: { dismissedForever: true } });
    session = await startReady(home);
  });

  after(() => closeApp({ home, session }));

  it("finds the extension among the browser's own files and moves all three", async () => {
    const { driver } = session;
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    await trayClient(await windowPid(win), 'click', 'Move from the Chrome Extension…');
    const find = async (id) =>
      (await driver.findElements(By.css(`[data-testid="move-screen"] [data-testid="${id}"]`)))[0];
    await driver.wait(async () => (await find('move-button')) ?? false, 15000, 'a profile');
    const text = await driver.findElement(By.css('[data-testid="move-screen"]')).getAttribute('textContent');
    assert.ok(text.includes(`Chromium · ${profileName}`), text);
    assert.ok(text.includes('Accounts: 3'), text);
    await (await find('move-button')).click();
    await driver.wait(async () => (await find('move-password')) ?? false, 5000, 'the password field');
    await (await find('move-password')).sendKeys(PASSWORD, Key.ENTER);
    await driver.wait(async () => (await find('move-moved')) ?? false, 15000, 'moved');
    assert.equal(await (await find('move-message')).getAttribute('textContent'), '3 accounts added.');
    // The first accounts bring the open-at-login question, over every screen.
    await declineLoginOffer(driver);
    await (await find('move-close')).click();
    const codes = await driver.wait(
      async () => {
        const list = await driver.executeScript(
          `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => [r.dataset.accountId, r.querySelector('[data-testid="account-code"]')?.dataset.code])`,
        );
        return list.length === 3 && list.every(([, c]) => c) ? list : false;
      },
      10000,
      'three rows with codes',
    );
    const now = Date.now() / 1000;
    for (const [id, code] of codes) {
      const near = [now - 1, now, now + 1].map((t) => totp(SECRETS[Number(id.slice(-1))], t));
      assert.ok(near.includes(code), `${id}: ${code} not in ${near}`);
    }
  });
});
