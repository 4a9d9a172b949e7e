import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { closeApp, inPage, makeHome, startReady, waitFor } from './harness.mjs';

const run = promisify(execFile);

const PASSWORD = 'screen lock password 1';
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

// A private bus standing in for the system bus, with a logind of its own.
async function fakeSystemBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve) => daemon.stdout.once('data', (d) => resolve(String(d).trim())));
  const env = { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address };
  const logind = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'], {
    env,
    stdio: 'ignore',
  });
  const call = (...args) => run('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.login1', ...args]);
  await waitFor(
    async () => {
      try {
        await call(
          '--object-path',
          '/org/freedesktop/login1',
          '--method',
          'org.freedesktop.login1.Manager.CanPowerOff',
        );
        return true;
      } catch {
        return false;
      }
    },
    10000,
    'the logind stand-in',
  );
  await call(
    '--object-path',
    '/org/freedesktop/login1',
    '--method',
    'org.freedesktop.DBus.Mock.AddSession',
    'c7',
    'seat0',
    '0',
    'root',
    'true',
  );
  return {
    address,
    lockSession: () =>
      call('--object-path', '/org/freedesktop/login1/session/c7', '--method', 'org.freedesktop.login1.Session.Lock'),
    close: () => {
      logind.kill();
      daemon.kill();
    },
  };
}

describe('the codes lock with the screen', () => {
  let home;
  let session;
  let bus;
  const locked = () => inPage(session.driver, 'return v.peekMasterKey().then((k) => k === null);');
  const unlock = async () => {
    const r = await inPage(session.driver, 'await v.unlockWithPassword(args[0]); return v.isUnlocked();', PASSWORD);
    assert.equal(r, true);
  };

  before(async () => {
    bus = await fakeSystemBus();
    home = makeHome();
    session = await startReady(home, { DBUS_SYSTEM_BUS_ADDRESS: bus.address, XDG_SESSION_ID: 'c7' });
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
  });

  after(() => closeApp({ home, session }, bus));

  it("logind's Lock of our session locks the vault", async () => {
    assert.equal(await locked(), false);
    await bus.lockSession();
    await waitFor(locked, 5000, 'the vault to lock');
  });

  it('the X screen saver starting locks the vault', async () => {
    await unlock();
    assert.equal(await locked(), false);
    await run('xset', ['s', 'activate']);
    await waitFor(locked, 5000, 'the vault to lock');
    await run('xset', ['s', 'reset']);
  });

  it("a screen saver service's ActiveChanged locks the vault, and its end does not, nor anyone else's", async () => {
    await unlock();
    // The service owns its name on the session bus; only its signals count.
    const saver = spawn(
      '/usr/bin/python3',
      [
        '-m',
        'dbusmock',
        '--session',
        'org.freedesktop.ScreenSaver',
        '/org/freedesktop/ScreenSaver',
        'org.freedesktop.ScreenSaver',
      ],
      { stdio: 'ignore' },
    );
    try {
      const emit = (active) =>
        run('gdbus', [
          'call',
          '--session',
          '--dest',
          'org.freedesktop.ScreenSaver',
          '--object-path',
          '/org/freedesktop/ScreenSaver',
          '--method',
          'org.freedesktop.DBus.Mock.EmitSignal',
          'org.freedesktop.ScreenSaver',
          'ActiveChanged',
          'b',
          `[<${active}>]`,
        ]);
      await waitFor(
        async () => {
          try {
            await emit(false);
            return true;
          } catch {
            return false;
          }
        },
        10000,
        'the screen saver stand-in',
      );
      // Another client of the bus sending the same signal.
      await run('gdbus', [
        'emit',
        '--session',
        '--object-path',
        '/org/freedesktop/ScreenSaver',
        '--signal',
        'org.freedesktop.ScreenSaver.ActiveChanged',
        'true',
      ]);
      await emit(false);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(
        await locked(),
        false,
        "the end of a screen saver, and another client's signal, leave the codes open",
      );
      await emit(true);
      await waitFor(locked, 5000, 'the vault to lock');
    } finally {
      saver.kill();
    }
  });
});
