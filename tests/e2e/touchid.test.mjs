import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { inPage, makeHome, startReady, trayClient, waitFor, windowPid, windowPixels, windows } from './harness.mjs';

const run = promisify(execFile);

const PASSWORD = 'fingerprint vault password 1';
const KEYRING_PASSWORD = 'keyring password';
const ACCOUNT = {
  id: 'a',
  name: 'alice',
  issuer: 'Mail',
  secret: 'JBSWY3DPEHPK3PXP',
  algorithm: 'SHA1',
  digits: 6,
  period: 30,
  createdAt: 1700000000000,
};
const DEVICE = '/net/reactivated/Fprint/Device/0';
const MOCK = join(import.meta.dirname, '..', 'tools', 'fprintd_mock.py');

// A private system bus with the fprintd stand-in (one enrolled finger).
async function fakeFprintd() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve) => daemon.stdout.once('data', (d) => resolve(String(d).trim())));
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  const mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', MOCK], { env, stdio: 'ignore' });
  const call = (...args) =>
    run('gdbus', ['call', '--address', address, '--dest', 'net.reactivated.Fprint', '--object-path', DEVICE, ...args]);
  const calls = async (method) => {
    const { stdout } = await call('--method', 'org.freedesktop.DBus.Mock.GetCalls');
    return stdout.split(`'${method}'`).length - 1;
  };
  await waitFor(
    async () => {
      try {
        await calls('Claim');
        return true;
      } catch {
        return false;
      }
    },
    10000,
    'the fprintd stand-in',
  );
  return {
    address,
    calls,
    // Waits for the reader to be listening and lays the right finger on it.
    match: async (after) => {
      await waitFor(async () => (await calls('VerifyStart')) > after, 20000, 'the reader to listen');
      await call(
        '--method',
        'org.freedesktop.DBus.Mock.EmitSignal',
        'net.reactivated.Fprint.Device',
        'VerifyStatus',
        'sb',
        "[<'verify-match'>, <true>]",
      );
    },
    close: () => {
      mock.kill();
      daemon.kill();
    },
  };
}

// gnome-keyring as the Secret Service of this session, its keyring in the home.
async function startKeyring(home) {
  const keyring = spawn('gnome-keyring-daemon', ['--replace', '--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, ...home.env },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end(KEYRING_PASSWORD);
  await waitFor(
    async () => {
      try {
        const { stdout } = await run('gdbus', [
          'call',
          '--session',
          '--dest',
          'org.freedesktop.DBus',
          '--object-path',
          '/org/freedesktop/DBus',
          '--method',
          'org.freedesktop.DBus.NameHasOwner',
          'org.freedesktop.secrets',
        ]);
        return stdout.includes('true');
      } catch {
        return false;
      }
    },
    10000,
    'the keyring',
  );
  return keyring;
}

// Pixels of the glyph's colour (the host draws it red) within a box of the window.
async function glyphIn(win, box) {
  const { width, height, at } = await windowPixels(win);
  let inside = 0;
  for (let y = Math.max(0, Math.floor(box.y)); y < Math.min(height, box.y + box.height); y++) {
    for (let x = Math.max(0, Math.floor(box.x)); x < Math.min(width, box.x + box.width); x++) {
      const [r, g, b] = at(x, y);
      if (r > 200 && g < 130 && b < 160) inside += 1;
    }
  }
  return { inside };
}

describe('the fingerprint unlocks the codes', () => {
  let home;
  let session;
  let fprintd;
  let keyring;
  const locked = () => inPage(session.driver, 'return v.peekMasterKey().then((k) => k === null);');
  const glyphBox = () =>
    session.driver.executeScript(
      'const r = document.querySelector(\'[data-testid="touchid-glyph"]\').getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height };',
    );

  before(async () => {
    home = makeHome();
    fprintd = await fakeFprintd();
    keyring = await startKeyring(home);
    session = await startReady(home, { DBUS_SYSTEM_BUS_ADDRESS: fprintd.address });
  });

  after(async () => {
    await session?.close();
    keyring?.kill();
    fprintd?.close();
    home?.remove();
  });

  it('a new vault offers the fingerprint, and a finger turns it on', async () => {
    const starts = await fprintd.calls('VerifyStart');
    const r = await inPage(
      session.driver,
      `
      await m.addAccount(args[0]);
      const prepared = await v.enableVault(args[1]);
      await prepared.commit();
      return v.isUnlocked();`,
      ACCOUNT,
      PASSWORD,
    );
    assert.equal(r, true, JSON.stringify(r));
    // The offer seals a key and opens it once to prove it: a finger answers.
    await fprintd.match(starts);
    const keyFile = join(home.appData, 'device-key.json');
    await waitFor(async () => existsSync(keyFile), 10000, 'the device key');
    await waitFor(
      async () => {
        const meta = await inPage(
          session.driver,
          'const s = await chrome.storage.local.get("vault_meta"); return s.vault_meta?.passkey?.credentialId ?? null;',
        );
        return meta === 'macos-secure-enclave';
      },
      15000,
      'the fingerprint slot',
    );
    assert.equal(
      await fprintd.calls('Release'),
      await fprintd.calls('Claim'),
      'the reader is released after each prompt',
    );
  });

  it('locked from the tray, the shown window asks for a finger in place and opens', async () => {
    const [win] = await windows({ visible: true });
    const pid = await windowPid(win);
    await trayClient(pid, 'click', 'Lock');
    await waitFor(locked, 5000, 'the vault to lock');

    const starts = await fprintd.calls('VerifyStart');
    await trayClient(pid, 'click', 'Open Velotide');
    await waitFor(
      async () => (await session.driver.findElements(By.css('[data-testid="touchid-screen"]'))).length > 0,
      10000,
      'the fingerprint screen',
    );
    await waitFor(async () => (await fprintd.calls('VerifyStart')) > starts, 20000, 'the reader to listen');
    // The glyph lies over the page's box, and follows it when the window changes size.
    await waitFor(async () => (await glyphIn(win, await glyphBox())).inside > 20, 5000, 'the glyph over its box');
    const before = await glyphBox();
    const around = await glyphIn(win, { ...before, y: before.y + before.height + 40 });
    assert.equal(around.inside, 0, 'glyph colour below the box');
    await run('xdotool', ['windowsize', win, '520', '760']);
    await waitFor(async () => (await glyphBox()).y !== before.y, 5000, 'the box to move');
    await waitFor(async () => (await glyphIn(win, await glyphBox())).inside > 20, 5000, 'the glyph to follow its box');
    await fprintd.match(starts);
    await waitFor(async () => !(await locked()), 10000, 'the vault to open');
    await waitFor(
      async () => (await session.driver.findElements(By.css('[data-testid="touchid-screen"]'))).length === 0,
      10000,
      'the screen to go',
    );
  });

  const keyFile = () => join(home.appData, 'device-key.json');
  const slot = () =>
    inPage(
      session.driver,
      'const s = await chrome.storage.local.get("vault_meta"); return s.vault_meta?.passkey?.credentialId ?? null;',
    );
  // Pressed from the page: a toast of an earlier step may lie over a button.
  const press = (selector) => session.driver.executeScript('document.querySelector(arguments[0]).click()', selector);
  const confirmDialog = () =>
    session.driver.executeScript(
      'const b = document.querySelectorAll(\'[data-testid="dialog"] button\'); b[b.length - 1].click()',
    );
  const waitForDialog = () =>
    waitFor(
      async () => (await session.driver.findElements(By.css('[data-testid="dialog"]'))).length > 0,
      10000,
      'a dialog',
    );

  it('turned off in the settings the key goes; turned on again there with the password and a finger', async () => {
    const { driver } = session;
    await press('[data-testid="settings-button"]');
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="vault-passkey-remove"]'))).length > 0,
      10000,
      'the Touch ID row',
    );
    await press('[data-testid="vault-passkey-remove"]');
    await waitForDialog();
    await confirmDialog();
    await waitFor(async () => !existsSync(keyFile()), 10000, 'the device key to go');
    assert.equal(await slot(), null);

    await press('[data-testid="vault-passkey-add"]');
    await waitForDialog();
    const starts = await fprintd.calls('VerifyStart');
    await driver.findElement(By.css('[data-testid="dialog"] input[type="password"]')).sendKeys(PASSWORD);
    await confirmDialog();
    // The registration seals a new key and asks for a finger to prove it.
    await fprintd.match(starts);
    await waitFor(async () => (await slot()) === 'macos-secure-enclave', 15000, 'the fingerprint slot');
    assert.ok(existsSync(keyFile()));
    await waitFor(
      async () => {
        const toasts = await driver.findElements(By.css('[data-testid="toast"]'));
        for (const t of toasts)
          if ((await t.getText()).includes('Unlocking with your fingerprint or login password is on.')) return true;
        return false;
      },
      10000,
      'the toast',
    );
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="vault-passkey-remove"]'))).length > 0,
      10000,
      'the row to say on',
    );
    await press('[data-testid="settings-back"]');
  });

  it('a palette asked for while locked asks for a finger in the window, then opens', async () => {
    const { driver } = session;
    const [win] = await windows({ visible: true });
    const pid = await windowPid(win);
    await trayClient(pid, 'click', 'Lock');
    await waitFor(locked, 5000, 'the vault to lock');
    const starts = await fprintd.calls('VerifyStart');
    await trayClient(pid, 'click', 'Insert a Code…  Shift+Super+2');
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="touchid-screen"]'))).length > 0,
      10000,
      'the fingerprint screen',
    );
    assert.equal((await driver.findElements(By.css('[data-testid="palette"]'))).length, 0);
    await fprintd.match(starts);
    await waitFor(
      async () => (await driver.findElements(By.css('[data-testid="palette"]'))).length > 0,
      10000,
      'the palette',
    );
    assert.equal(await locked(), false);
    assert.equal((await driver.findElements(By.css('[data-testid="touchid-screen"]'))).length, 0);
  });
});
