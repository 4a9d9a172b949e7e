import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { appReady, closeApp, loopbackServer, makeHome, sleep, startSession } from './harness.mjs';

const EVIL = `<!doctype html><script>
  fetch('/beacon-loaded');
  try { window.webkit.messageHandlers.velotide.postMessage({cmd: 'quit_app', args: {}}).then(
    (r) => fetch('/beacon-replied?' + encodeURIComponent(r)), (e) => fetch('/beacon-refused?' + encodeURIComponent(String(e))));
  } catch (e) { fetch('/beacon-threw'); }
</script>`;

describe('the page in the app window', () => {
  let home;
  let session;
  let server;

  before(async () => {
    home = makeHome();
    server = await loopbackServer({ '/evil.html': EVIL, '/evil.js': 'window.__evil = true' });
    session = await startSession(home);
  });

  after(() => closeApp({ home, session }, server));

  it('loads from the asset table and calls run_mode through the bridge', async () => {
    const { driver } = session;
    assert.equal(await appReady(driver), 'normal');
    assert.equal(await driver.executeScript('return location.href'), 'velotide://app/window.html');
    assert.equal(await driver.getTitle(), 'Velotide');
  });

  it('answers commands and refuses framework commands outside the grant', async () => {
    const { driver } = session;
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.__velotide_ipc;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
      Promise.all([
        settle(ipc.invoke('selftest_disk_contains', { needle: 'x' })),
        settle(ipc.invoke('nope')),
        settle(ipc.invoke('log_event', {})),
        settle(ipc.invoke('plugin:window|close')),
        settle(ipc.invoke('plugin:global-shortcut|register', { shortcut: 'Ctrl+A' })),
        settle(ipc.listen('show-main', () => {}).then(() => 'listening')),
      ]).then(done);`);
    assert.deepEqual(result, [
      { ok: false },
      { err: 'Command nope not found' },
      { err: 'command log_event missing required key message' },
      { err: 'Command plugin:window|close not allowed' },
      { err: 'Command plugin:global-shortcut|register not allowed' },
      { ok: 'listening' },
    ]);
  });

  it('refuses inline scripts and scripts of other origins; its own modules run', async () => {
    const { driver } = session;
    const ran = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = true';
      document.head.appendChild(inline);
      const foreign = document.createElement('script');
      foreign.src = ${JSON.stringify(server.origin + '/evil.js')};
      document.head.appendChild(foreign);
      const own = document.querySelector('script[type=module][src]').src;
      import(own).then(() => done({ inline: !!window.__inline, evil: !!window.__evil, own: true }),
                       (e) => done({ inline: !!window.__inline, evil: !!window.__evil, own: String(e) }));`);
    await sleep(500);
    assert.deepEqual(ran, { inline: false, evil: false, own: true });
    assert.ok(!server.requests.includes('/evil.js'), 'the foreign script was never fetched');
  });

  it('keeps other origins out of the view, so none can invoke a command', async () => {
    const { driver } = session;
    // A frame of another origin is refused by the policy.
    await driver.executeScript(`
      const f = document.createElement('iframe');
      f.src = ${JSON.stringify(server.origin + '/evil.html')};
      document.body.appendChild(f);
      window.open(${JSON.stringify(server.origin + '/evil.html')});`);
    // The main frame may not leave the app's origin.
    await driver.executeScript(`location.href = ${JSON.stringify(server.origin + '/evil.html')}`);
    await sleep(1500);
    assert.deepEqual(
      server.requests.filter((u) => u.startsWith('/evil.html') || u.startsWith('/beacon')),
      [],
    );
    assert.equal(await driver.executeScript('return location.href'), 'velotide://app/window.html');
    // And the app is still there, answering.
    const mode = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__velotide_ipc.invoke('run_mode').then(done, done);`);
    assert.equal(mode, 'normal');
  });
});
