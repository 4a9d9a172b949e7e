import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  SEEDED,
  closeApp,
  hostCall,
  openApp,
  readCode,
  startChild,
  stopChild,
  trayClient,
  waitFor,
  windowPid,
  windows,
} from './harness.mjs';
import { totp } from './otp.mjs';
import { base32, migrationLink, photoPng, qrPng } from './qr-images.mjs';

const rows = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="account-row"]')].map((r) => ({ id: r.dataset.accountId, text: r.textContent }))`,
  );

async function rowWith(driver, text) {
  return waitFor(async () => (await rows(driver)).find((r) => r.text.includes(text)), 15000, `the row of ${text}`);
}

async function assertLiveCode(driver, text, secret) {
  const row = await rowWith(driver, text);
  const read = await readCode(driver, row.id);
  assert.equal(read.code, totp(secret, Math.floor(read.now / 1000)), text);
}

async function openAddSheet(driver) {
  await driver.wait(until.elementLocated(By.css('[data-testid="add-account-button"]')), 10000);
  await driver.findElement(By.css('[data-testid="add-account-button"]')).click();
  await driver.wait(until.elementLocated(By.css('[data-testid="add-qr-panel"]')), 5000);
}

const sheetClosed = (driver) =>
  driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="add-account-dialog"]'))).length === 0,
    20000,
  );

describe('QR codes from pictures, the screen and the camera', () => {
  let home;
  let session;
  let pid;
  let code;

  before(async () => {
    // One account, so that the list and its add button show; the open-at-login
    // question was answered already.
    ({ home, session } = await openApp({
      data: { velotide_accounts: [SEEDED], velotide_accounts_rev: 1, desktop_login_offered: true },
    }));
    const win = await waitFor(async () => (await windows({ visible: true }))[0], 20000, 'the window');
    pid = await windowPid(win);
  });

  after(async () => {
    await stopChild(code);
    await closeApp({ home, session });
  });

  it('a picture chosen in the add sheet adds its account with the right live code', async () => {
    const { driver } = session;
    const secret = 'KRUGKIDROVUWG2ZAMJZG653OEBTG66BA';
    const file = join(home.root, 'picture-code.png');
    writeFileSync(file, qrPng(`otpauth://totp/Picture:pat@example.com?secret=${secret}&issuer=Picture`));
    await openAddSheet(driver);
    await driver.findElement(By.css('[data-testid="add-file-input"]')).sendKeys(file);
    await sheetClosed(driver);
    await assertLiveCode(driver, 'pat@example.com', secret);
  });

  it('"Scan QR Code on Screen" in the tray finds a code that another window shows and adds it', async () => {
    const { driver } = session;
    const secret = 'MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U';
    code = startChild(process.env.VELOTIDE_QR_WINDOW, [
      `otpauth://totp/Screen:sam@example.com?secret=${secret}&issuer=Screen`,
      '20',
      '20',
    ]);
    await waitFor(() => code.output.includes('ready'), 10000, 'the code on the screen');
    await trayClient(pid, 'click', 'Scan QR Code on Screen');
    await assertLiveCode(driver, 'sam@example.com', secret);
    const toast = await driver.wait(
      until.elementLocated(By.xpath(`//*[@role="status"]//*[contains(text(), '1 account added.')]`)),
      5000,
    );
    assert.ok(await toast.isDisplayed());
    await stopChild(code);
  });

  it("an export code of two accounts on the screen adds both through the sheet's screen scan", async () => {
    const { driver } = session;
    const a = { secret: Buffer.from('migration-first-key!'), name: 'mia@example.com', issuer: 'First' };
    const b = { secret: Buffer.from('migration-other-key?'), name: 'max@example.com', issuer: 'Second' };
    code = startChild(process.env.VELOTIDE_QR_WINDOW, [migrationLink([a, b]), '20', '20']);
    await waitFor(() => code.output.includes('ready'), 10000, 'the export code on the screen');
    await openAddSheet(driver);
    await driver.findElement(By.css('[data-testid="add-scan-screen"]')).click();
    await sheetClosed(driver);
    await assertLiveCode(driver, 'mia@example.com', base32(a.secret));
    await assertLiveCode(driver, 'max@example.com', base32(b.secret));
    await stopChild(code);
    assert.equal((await rows(driver)).length, 5);
  });

  it('a grainy photo is read away from the page: its timers keep running meanwhile', async () => {
    const { driver } = session;
    const text = `otpauth://totp/Photo:pia@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Photo`;
    const png = photoPng(text, 20).toString('base64');
    await driver.manage().setTimeouts({ script: 120000 });
    const out = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       (async () => {
         const m = await import('/test/scan-probe.js');
         let last = performance.now();
         let gap = 0;
         let running = true;
         const tick = () => {
           const now = performance.now();
           gap = Math.max(gap, now - last);
           last = now;
           if (running) setTimeout(tick, 10);
         };
         setTimeout(tick, 10);
         const t0 = performance.now();
         const found = await m.decodeQrImage(new Blob([bytes], { type: 'image/png' }));
         const took = performance.now() - t0;
         running = false;
         return { found, took, gap };
       })().then(done, (e) => done({ failed: String(e) }));`,
      png,
    );
    assert.equal(out.failed, undefined, out.failed);
    assert.equal(out.found, text);
    // On the page's own thread the whole decode was one long gap.
    assert.ok(out.gap < out.took / 2, `longest timer gap ${Math.round(out.gap)} ms of ${Math.round(out.took)} ms`);
  });

  it('a photo goes to the host in parts of at most a mebibyte, which make the whole picture', async () => {
    const { driver } = session;
    const text = 'otpauth://totp/Parts:pat@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Parts';
    const png = photoPng(text, 20).toString('base64');
    await driver.manage().setTimeouts({ script: 120000 });
    const out = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       (async () => {
         const m = await import('/test/scan-probe.js');
         const sizes = [];
         const fetchBefore = window.fetch;
         window.fetch = (url, init) => {
           if (String(url).startsWith('/__command/')) sizes.push(init.body.byteLength);
           return fetchBefore(url, init);
         };
         try {
           const found = await m.decodeQrImage(new Blob([bytes], { type: 'image/png' }));
           return { found, sizes, total: bytes.length };
         } finally {
           window.fetch = fetchBefore;
         }
       })().then(done, (e) => done({ failed: String(e) }));`,
      png,
    );
    assert.equal(out.failed, undefined, out.failed);
    assert.equal(out.found, text);
    assert.ok(out.total > 3 * 1024 * 1024, `picture of ${out.total} bytes`);
    assert.equal(out.sizes.length, Math.ceil(out.total / (1024 * 1024)));
    assert.ok(
      out.sizes.every((n) => n <= 1024 * 1024),
      out.sizes.join(', '),
    );
    assert.equal(
      out.sizes.reduce((a, b) => a + b, 0),
      out.total,
    );
  });

  it('without a camera the scanner says so, and its back button closes it', async () => {
    const { driver } = session;
    await openAddSheet(driver);
    await driver.findElement(By.css('[data-testid="add-camera"]')).click();
    const screen = await driver.wait(
      until.elementLocated(By.css('[data-testid="scanner-screen"][data-state="noCamera"]')),
      15000,
    );
    assert.equal(await screen.findElement(By.css('[data-testid="scan-title"]')).getText(), 'No camera found');
    assert.equal(
      await screen.findElement(By.css('[data-testid="scan-body"]')).getText(),
      'This device has no camera available. You can still add an account from a screenshot or by typing the key.',
    );
    await driver.findElement(By.css('[data-testid="scan-back"]')).click();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="scanner-screen"]'))).length === 0,
      5000,
    );
  });
});

describe('the scanner with a camera (stand-in cameras of the test build)', () => {
  let home;
  let session;

  before(async () => ({ home, session } = await openApp({ env: { VELOTIDE_TEST_CAMERA: 'mock' } })));
  after(() => closeApp({ home, session }));

  it("scans the camera's frames, and hiding the window turns the camera off", async () => {
    const { driver } = session;
    await driver.executeScript(`chrome.tabs.create({ url: chrome.runtime.getURL('scan.html') })`);
    await driver.wait(until.elementLocated(By.css('[data-testid="scanner-screen"][data-state="scanning"]')), 15000);
    const live = await driver.wait(async () => {
      const v = await driver.executeScript(`
        const video = document.querySelector('[data-testid="scan-video"]');
        const track = video && video.srcObject && video.srcObject.getVideoTracks()[0];
        window.__scanTrack = track;
        return track ? { state: track.readyState, width: video.videoWidth, ready: video.readyState } : null;`);
      return v && v.width > 0 && v.ready >= 2 ? v : null;
    }, 10000);
    assert.equal(live.state, 'live');
    assert.equal(
      await driver.findElement(By.css('[data-testid="scan-hint"]')).getText(),
      'Point the QR code at your camera',
    );
    await hostCall(driver, 'hide_window', { restore: false });
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="scanner-screen"]'))).length === 0,
      5000,
    );
    assert.equal(await driver.executeScript('return window.__scanTrack.readyState'), 'ended');
  });
});
