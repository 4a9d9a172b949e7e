// The cloud backup block in the real window against the loopback stand-in:
// turn on with the code typed back, back up, the copies listed, restore, the
// code-needed and lost-code forms, turning off; screenshots of every state
// when VELOTIDE_SHOTS names a folder.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { cloudKeysOf, sealCopy } from '../stand-ins/cloud-keys.mjs';
import { startCloudServer } from '../stand-ins/cloud-server.mjs';
import {
  answerDialog,
  closeApp,
  css,
  find,
  makeHome,
  sleep,
  startReady,
  themeShots,
  trustStandIns,
  waitFor,
} from './harness.mjs';

const SHOTS = process.env.VELOTIDE_SHOTS ?? '';
const ACCOUNTS = [
  ['mail', 'Mail', 'alice@mail.example', 'JBSWY3DPEHPK3PXP'],
  ['bank', 'Bank', 'alice', 'GEZDGNBVGY3TQOJQ'],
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

// Pressed from the page: a toast may lie over the button.
const press = async (driver, s) => {
  await find(driver, s);
  const pressed = await driver.executeScript(
    `const b = document.querySelector(arguments[0]); if (!b || b.disabled) return false; b.scrollIntoView({ block: 'center' }); b.click(); return true;`,
    s,
  );
  assert.ok(pressed, `${s} could not be pressed`);
};
// Emptied the way typing does it, so that a render in between cannot put the old text back.
const typeInto = async (driver, s, text) => {
  const input = await find(driver, s);
  await driver.executeScript(
    `arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`,
    input,
  );
  await input.sendKeys(text);
  await waitFor(async () => (await input.getAttribute('value')) === text, 5000, `${s} to hold ${text}`);
};
const view = (driver) =>
  driver.executeScript(`return document.querySelector('[data-testid="cloud-backup"]')?.dataset.view ?? null;`);
const waitView = (driver, wanted, ms = 20000) =>
  waitFor(async () => (await view(driver)) === wanted, ms, `the cloud block's ${wanted} view`);
const texts = (driver, s) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, s);
const waitToast = async (driver, text) => {
  try {
    await waitFor(
      async () => (await texts(driver, '[data-testid="toast"]')).some((t) => t.includes(text)),
      20000,
      `the toast ${text}`,
    );
  } catch (error) {
    const seen = {
      toasts: await texts(driver, '[data-testid="toast"]'),
      errors: await errorLine(driver),
      view: await view(driver),
    };
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  }
};
// A toast goes when it is clicked.
const clearToasts = async (driver) => {
  await driver.executeScript(`document.querySelectorAll('[data-testid="toast"]').forEach((t) => t.click());`);
  await waitFor(async () => (await texts(driver, '[data-testid="toast"]')).length === 0, 5000, 'the toasts gone');
};
const errorLine = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="cloud-backup"] [role="alert"], [data-testid="cloud-setup"] [role="alert"]')].map((e) => e.textContent).join(' ');`,
  );

const local = (driver, script, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async (...args) => { ${script} })(...args).then((v) => done({ ok: v ?? null }), (e) => done({ err: String(e && e.stack || e) }));`,
    ...args,
  );
const ok = (reply) => {
  assert.ok(!('err' in reply), reply.err);
  return reply.ok;
};
// Until the page has sent nothing for a while: no request still on its way.
async function quiet(server) {
  let seen = -1;
  await waitFor(
    async () => {
      const now = server.log.length;
      if (now === seen) return true;
      seen = now;
      await sleep(700);
      return false;
    },
    15000,
    'the requests to end',
  );
}
const rowIds = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => r.dataset.accountId).sort();`,
  );

// The block at the top of the window, so that screenshots show it.
const scrollToBlock = (driver) =>
  driver.executeScript(
    `document.querySelector('[data-testid="cloud-backup"]')?.closest('[data-tone]')?.scrollIntoView({ block: 'center' });`,
  );
const shots = async (driver, name) => {
  if (!SHOTS) return;
  await clearToasts(driver);
  await scrollToBlock(driver);
  await themeShots(driver, SHOTS, name);
};

describe('cloud backup screens in the real window', () => {
  let home;
  let server;
  let session;
  let code;

  before(async () => {
    home = makeHome();
    server = await startCloudServer();
    session = await startReady(home, { ...trustStandIns(home, server), VELOTIDE_TEST_API_ORIGIN: server.origin });
    const { driver } = session;
    ok(
      await local(
        driver,
        `await chrome.storage.local.set({ desktop_login_offered: true });
         const m = await import('/test/accounts-probe.js');
         await m.addAccounts(args[0]);`,
        ACCOUNTS,
      ),
    );
    await find(driver, '[data-testid="account-row"]');
  });

  after(() => closeApp({ home, session }, server));

  it('shows cloud backup as off, and the find form under it', async () => {
    const { driver } = session;
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'off');
    const turnOn = await find(driver, '[data-testid="cloud-turn-on"]');
    assert.equal(await turnOn.getText(), 'Turn on');
    assert.equal(await turnOn.getAttribute('aria-label'), 'Turn on cloud backup');
    await shots(driver, 'cloud-off');
    await press(driver, '[data-testid="cloud-find-open"]');
    await find(driver, '[data-testid="cloud-find"]');
    await typeInto(driver, '[data-testid="cloud-find-code"]', 'ABCDE-FGHJK-LMNPQ-RSTUV');
    await press(driver, '[data-testid="cloud-find-submit"]');
    await waitFor(async () => (await errorLine(driver)) === 'No cloud copies were found.', 10000, 'the no-copies line');
    await shots(driver, 'cloud-find');
    await press(driver, '[data-testid="cloud-find-open"]');
    // Nothing was sent but lists: no copies, no owner.
    assert.deepEqual(new Set(server.log.map((r) => r.path)), new Set(['/v1/backup/list']));
  });

  it('turns on with the code typed back, and the first copy is on the server', async () => {
    const { driver } = session;
    await press(driver, '[data-testid="cloud-turn-on"]');
    await find(driver, '[data-testid="cloud-setup"]');
    code = await waitFor(
      async () => {
        const shown = (await (await find(driver, '[data-testid="cloud-setup-code"]')).getText()).trim();
        return /^[A-Z2-9]{5}(-[A-Z2-9]{5}){3}$/.test(shown) ? shown : null;
      },
      10000,
      'the offered code',
    );
    const focused = await driver.executeScript(`return document.activeElement?.dataset.testid ?? null;`);
    assert.equal(focused, 'cloud-setup-confirm');
    await shots(driver, 'cloud-setup');

    // Saved for the user: the title, the code and the warning.
    await press(driver, '[data-testid="cloud-setup-download"]');
    const saved = join(home.root, 'Downloads', 'velotide-cloud-backup-code.txt');
    await waitFor(() => existsSync(saved), 10000, 'the code file');
    assert.equal(
      readFileSync(saved, 'utf8'),
      `Your backup recovery code\n\n${code}\n\nKeep this code somewhere safe, away from this computer. Without it nobody can open your cloud copies.\n`,
    );

    await typeInto(driver, '[data-testid="cloud-setup-confirm"]', 'ABCDE-FGHJK-LMNPQ-RSTUV');
    await press(driver, '[data-testid="cloud-setup-finish"]');
    await waitFor(
      async () => (await errorLine(driver)) === 'That does not match the code above.',
      5000,
      'the mismatch line',
    );
    await shots(driver, 'cloud-setup-mismatch');
    assert.equal(server.requests('/v1/backup/upload').length, 0);

    // Lower case, spaces instead of dashes: the same code.
    await typeInto(driver, '[data-testid="cloud-setup-confirm"]', code.toLowerCase().replace(/-/g, ' '));
    await (await find(driver, '[data-testid="cloud-setup-confirm"]')).sendKeys(Key.ENTER);
    await waitToast(driver, 'Cloud backup is on. The first copy is saved.');
    await waitFor(
      async () => (await driver.findElements(css('[data-testid="cloud-setup"]'))).length === 0,
      5000,
      'the dialog closed',
    );
    await waitView(driver, 'on');
    const uploads = server.requests('/v1/backup/upload');
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].json.claim, true);
    assert.equal(uploads[0].status, 200);
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-copy"]')).length === 1,
      10000,
      'the first copy listed',
    );
    const [row] = await texts(driver, '[data-testid="cloud-copy"]');
    assert.match(row, /^Today, \d{1,2}:\d{2}\s?(AM|PM)? · this computer/);
    const hint = await driver.executeScript(
      `return document.querySelector('[data-testid="cloud-backup"]').closest('[data-tone]').dataset.tone;`,
    );
    assert.equal(hint, 'ok');
    await clearToasts(driver);
  });

  it('backs up now, lists both copies and shows the code', async () => {
    const { driver } = session;
    await press(driver, '[data-testid="cloud-backup-now"]');
    await waitToast(driver, 'Copy saved to the cloud.');
    assert.equal(server.requests('/v1/backup/upload').length, 2);
    assert.equal(server.requests('/v1/backup/upload')[1].json.claim, undefined);
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-copies-older"]'))[0] === '1 older copy',
      10000,
      'the older copy',
    );
    await press(driver, '[data-testid="cloud-copies-older"]');
    assert.equal((await texts(driver, '[data-testid="cloud-copy"]')).length, 2);
    await press(driver, '[data-testid="cloud-show-code"]');
    assert.equal((await texts(driver, '[data-testid="cloud-code"]'))[0], code);
    await clearToasts(driver);
    await shots(driver, 'cloud-on');
    await press(driver, '[data-testid="cloud-show-code"]');
  });

  it('restores the newest copy after an account was deleted', async () => {
    const { driver } = session;
    ok(await local(driver, `const m = await import('/test/accounts-probe.js'); await m.deleteAccount('bank');`));
    await press(driver, '[data-testid="cloud-copy-restore"]');
    await find(driver, '[data-testid="dialog"]');
    const body = await driver.executeScript(`return document.querySelector('[data-testid="dialog"]').textContent;`);
    assert.match(body, /Restore this cloud copy\?/);
    assert.match(body, /made today are added here/);
    await answerDialog(driver, 'Restore');
    await waitToast(driver, '1 account restored.');
    await press(driver, '[data-testid="settings-button"]');
    await waitFor(async () => (await rowIds(driver)).length === 2, 10000, 'both rows back');
    assert.deepEqual((await rowIds(driver)).length, 2);
    await clearToasts(driver);
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'on');
  });

  it('offers a retry when the server cannot be reached', async () => {
    const { driver } = session;
    await quiet(server);
    server.inject({ path: '/v1/backup/list', close: true, times: 1 });
    // Leaving the settings and coming back lists the copies again.
    await press(driver, '[data-testid="settings-button"]');
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'listFailed');
    await shots(driver, 'cloud-list-failed');
    await press(driver, '[data-testid="cloud-retry"]');
    await waitView(driver, 'on');
  });

  it('shows a copy that could not be sent as a warning, and the loading line', async () => {
    const { driver } = session;
    await quiet(server);
    server.inject({ path: '/v1/backup/upload', close: true, times: 1 });
    await press(driver, '[data-testid="cloud-backup-now"]');
    await waitFor(
      async () => (await errorLine(driver)) === 'Cannot reach the server. Check your connection and try again.',
      15000,
      'the network line',
    );
    const hint = () =>
      driver.executeScript(
        `const row = document.querySelector('[data-testid="cloud-backup"]').closest('[data-tone]'); return row.dataset.tone + ' ' + row.querySelector('[data-testid="settings-hint"]').textContent;`,
      );
    await waitFor(
      async () => (await hint()) === 'warn On · the last copy could not be sent; it will be tried again',
      10000,
      'the warning hint',
    );
    await shots(driver, 'cloud-upload-failed');
    await press(driver, '[data-testid="cloud-backup-now"]');
    await waitToast(driver, 'Copy saved to the cloud.');
    assert.equal(await errorLine(driver), '');

    await quiet(server);
    server.inject({ path: '/v1/backup/list', delay: 4000, times: 1 });
    await press(driver, '[data-testid="settings-button"]');
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'loading');
    await shots(driver, 'cloud-loading');
    await waitView(driver, 'on');
  });

  it('asks for the code when this device has none, and takes it back', async () => {
    const { driver } = session;
    ok(await local(driver, `await chrome.storage.local.remove('cloudBackupCode');`));
    await waitView(driver, 'codeNeeded');
    await shots(driver, 'cloud-code-needed');
    await press(driver, '[data-testid="cloud-lost-code"]');
    await find(driver, '[data-testid="cloud-start-over"]');
    await shots(driver, 'cloud-lost-code');
    await press(driver, '[data-testid="cloud-lost-code"]');

    await typeInto(driver, '[data-testid="cloud-code-input"]', 'ABCDE-FGHJK-LMNPQ-RSTUV');
    await press(driver, '[data-testid="cloud-code-continue"]');
    await waitFor(
      async () => (await errorLine(driver)) === 'This code does not open these copies.',
      10000,
      'the wrong-code line',
    );
    assert.equal(
      await (await find(driver, '[data-testid="cloud-code-input"]')).getAttribute('value'),
      'ABCDE-FGHJK-LMNPQ-RSTUV',
    );
    await shots(driver, 'cloud-code-wrong');

    await typeInto(driver, '[data-testid="cloud-code-input"]', code.toLowerCase());
    await press(driver, '[data-testid="cloud-code-continue"]');
    await waitToast(driver, 'Everything in that copy is already here.');
    await waitView(driver, 'on');
    await clearToasts(driver);
  });

  it('shows the block in German', { skip: SHOTS ? false : 'screenshots only: set VELOTIDE_SHOTS' }, async () => {
    const { driver } = session;
    ok(await local(driver, `await chrome.storage.local.set({ language: 'de' });`));
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-backup-now"]'))[0] === 'Jetzt sichern',
      10000,
      'German',
    );
    await press(driver, '[data-testid="cloud-copies-older"]');
    await press(driver, '[data-testid="cloud-show-code"]');
    await shots(driver, 'cloud-on-de');
    await press(driver, '[data-testid="cloud-show-code"]');
    ok(await local(driver, `await chrome.storage.local.remove('cloudBackupCode');`));
    await waitView(driver, 'codeNeeded');
    await press(driver, '[data-testid="cloud-lost-code"]');
    await typeInto(driver, '[data-testid="cloud-code-input"]', 'ABCDE-FGHJK-LMNPQ-RSTUV');
    await press(driver, '[data-testid="cloud-code-continue"]');
    await waitFor(async () => (await errorLine(driver)) !== '', 10000, 'the wrong-code line');
    await shots(driver, 'cloud-code-needed-de');
    await typeInto(driver, '[data-testid="cloud-code-input"]', code);
    await press(driver, '[data-testid="cloud-code-continue"]');
    await waitView(driver, 'on');
    await quiet(server);
    server.inject({ path: '/v1/backup/list', close: true, times: 1 });
    await press(driver, '[data-testid="settings-button"]');
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'listFailed');
    await shots(driver, 'cloud-list-failed-de');
    await press(driver, '[data-testid="cloud-retry"]');
    await waitView(driver, 'on');
    await clearToasts(driver);
    ok(await local(driver, `await chrome.storage.local.set({ language: 'en' });`));
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-backup-now"]'))[0] === 'Back up now',
      10000,
      'English',
    );
  });

  it('turns off after the question, and the copies are gone', async () => {
    const { driver } = session;
    await press(driver, '[data-testid="cloud-turn-off"]');
    await find(driver, '[data-testid="dialog"]');
    await sleep(200);
    await shots(driver, 'cloud-turn-off');
    await quiet(server);
    const kept = server.owners().reduce((n, o) => n + o.copies.length, 0);
    assert.ok(kept >= 2, `${kept} copies`);
    await answerDialog(driver, 'Delete copies');
    await waitToast(driver, `Cloud backup is off. ${kept} copies were deleted.`);
    await waitView(driver, 'off');
    assert.equal(
      server.owners().reduce((n, o) => n + o.copies.length, 0),
      0,
    );
    const stored = ok(
      await local(driver, `return (await chrome.storage.local.get('cloudBackupCode')).cloudBackupCode ?? null;`),
    );
    assert.equal(stored, null);
  });

  it('adopts the code of copies made elsewhere, then starts over when the code is lost', async () => {
    const { driver } = session;
    const iid = ok(
      await local(driver, `return (await chrome.storage.local.get('cloudInstallationId')).cloudInstallationId;`),
    );
    assert.equal(typeof iid, 'string');
    // Another device of the same owner backed up an account this one lacks.
    const other = 'ABCDE-FGHJK-LMNPQ-RSTUV';
    const keys = cloudKeysOf(other);
    const chat = {
      id: 'chat',
      issuer: 'Chat',
      name: 'al',
      secret: 'MFRGGZDFMZTWQ2LK',
      algorithm: 'SHA1',
      digits: 6,
      period: 30,
      createdAt: 1700000000000,
    };
    const data = sealCopy(
      {
        format: 'velotide-cloud-backup',
        v: 1,
        kid: keys.kid,
        createdAt: Date.now() - 3 * 86_400_000,
        accounts: [chat],
        held: [],
      },
      keys.enc,
    );
    server.seed({
      kid: keys.kid,
      auth: keys.auth,
      copies: [{ data, iid: 'another-device', created_at: Date.now() - 3 * 86_400_000 }],
      installations: [iid],
    });
    await press(driver, '[data-testid="settings-button"]');
    await press(driver, '[data-testid="settings-button"]');
    await waitView(driver, 'codeNeeded');
    await typeInto(driver, '[data-testid="cloud-code-input"]', other.toLowerCase());
    await press(driver, '[data-testid="cloud-code-continue"]');
    await waitToast(driver, '1 account restored.');
    await waitView(driver, 'on');
    // The copy lacked this device's accounts: a copy of all of them follows at once.
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-copies-older"]'))[0] === '1 older copy',
      10000,
      'two copies',
    );
    await press(driver, '[data-testid="cloud-copies-older"]');
    const rows = await texts(driver, '[data-testid="cloud-copy"]');
    assert.match(rows[0], /^Today, .* · this computer/);
    assert.match(rows[1], /^3 days ago · another device/);
    const ids = ok(
      await local(
        driver,
        `const m = await import('/test/accounts-probe.js'); return (await m.listAccounts()).map((a) => a.secret).sort();`,
      ),
    );
    assert.deepEqual(ids, ['GEZDGNBVGY3TQOJQ', 'JBSWY3DPEHPK3PXP', 'MFRGGZDFMZTWQ2LK']);

    // The code is lost here: delete the copies and start over with a new one.
    ok(await local(driver, `await chrome.storage.local.remove('cloudBackupCode');`));
    await waitView(driver, 'codeNeeded');
    await press(driver, '[data-testid="cloud-lost-code"]');
    await press(driver, '[data-testid="cloud-start-over-confirm"]');
    await answerDialog(driver, 'Delete and start over');
    await find(driver, '[data-testid="cloud-setup"]');
    await waitView(driver, 'off');
    assert.equal(server.requests('/v1/backup/reset').at(-1).status, 200);
    assert.equal(
      server.owners().reduce((n, o) => n + o.copies.length, 0),
      0,
    );
    await press(driver, '[data-testid="cloud-setup-cancel"]');
    await waitFor(
      async () => (await driver.findElements(css('[data-testid="cloud-setup"]'))).length === 0,
      5000,
      'the dialog closed',
    );
    await clearToasts(driver);
  });

  it('shows the setup dialog in German', { skip: SHOTS ? false : 'screenshots only: set VELOTIDE_SHOTS' }, async () => {
    const { driver } = session;
    ok(await local(driver, `await chrome.storage.local.set({ language: 'de' });`));
    await waitFor(
      async () => (await texts(driver, '[data-testid="cloud-turn-on"]'))[0] === 'Einschalten',
      10000,
      'German',
    );
    await clearToasts(driver);
    await shots(driver, 'cloud-off-de');
    await press(driver, '[data-testid="cloud-turn-on"]');
    await find(driver, '[data-testid="cloud-setup"]');
    await typeInto(driver, '[data-testid="cloud-setup-confirm"]', 'ABCDE');
    await press(driver, '[data-testid="cloud-setup-finish"]');
    await waitFor(async () => (await errorLine(driver)) !== '', 5000, 'the mismatch line');
    await shots(driver, 'cloud-setup-de');
    await press(driver, '[data-testid="cloud-setup-cancel"]');
    ok(await local(driver, `await chrome.storage.local.set({ language: 'en' });`));
  });

  it('says so when another device turned cloud backup on first, and offers a new code next time', async () => {
    const { driver } = session;
    await waitView(driver, 'off');
    await press(driver, '[data-testid="cloud-turn-on"]');
    const offered = await waitFor(
      async () => {
        const shown = (await (await find(driver, '[data-testid="cloud-setup-code"]')).getText()).trim();
        return /^[A-Z2-9]{5}(-[A-Z2-9]{5}){3}$/.test(shown) ? shown : null;
      },
      10000,
      'the offered code',
    );
    // Meanwhile the owner's other device turns it on with its own code.
    const iid = ok(
      await local(driver, `return (await chrome.storage.local.get('cloudInstallationId')).cloudInstallationId;`),
    );
    const keys = cloudKeysOf('BCDEF-GHJKL-MNPQR-STUVW');
    const data = sealCopy(
      { format: 'velotide-cloud-backup', v: 1, kid: keys.kid, createdAt: Date.now(), accounts: [], held: [] },
      keys.enc,
    );
    server.seed({ kid: keys.kid, auth: keys.auth, copies: [{ data, iid: 'another-device' }], installations: [iid] });
    await typeInto(driver, '[data-testid="cloud-setup-confirm"]', offered);
    await press(driver, '[data-testid="cloud-setup-finish"]');
    await waitFor(
      async () =>
        (await errorLine(driver)) ===
        "Cloud backup was just turned on from another device. Enter that device's backup recovery code in Settings instead.",
      10000,
      'the taken line',
    );
    await shots(driver, 'cloud-setup-taken');
    const stored = ok(
      await local(driver, `return (await chrome.storage.local.get('cloudBackupCode')).cloudBackupCode ?? null;`),
    );
    assert.equal(stored, null);
    await press(driver, '[data-testid="cloud-setup-cancel"]');
    await waitView(driver, 'codeNeeded');
    // The next opening would offer another code: the spent one is gone from the session.
    const pending = ok(
      await local(
        driver,
        `return (await chrome.storage.session.get('cloudBackupPendingCode')).cloudBackupPendingCode ?? null;`,
      ),
    );
    assert.equal(pending, null);
  });
});
