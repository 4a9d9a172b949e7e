import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, it } from 'node:test';
import { BIN, launch, makeHome, sleep, stop, waitFor, windows, withTimeout } from './harness.mjs';

const AT_LOGIN = { VELOTIDE_LAUNCHED_AT_LOGIN: '1' };

// Whether a process holds the instance lock of a data folder, read from
// /proc/locks so that looking never takes the lock itself.
function lockHeld(folder, pid) {
  const file = join(folder, 'instance.lock');
  if (!existsSync(file)) return false;
  const inode = String(statSync(file).ino);
  return readFileSync('/proc/locks', 'utf8')
    .split('\n')
    .some((line) => {
      const f = line.trim().split(/\s+/);
      return f[1] === 'FLOCK' && f[3] === 'WRITE' && f[4] === String(pid) && f[5]?.split(':')[2] === inode;
    });
}

describe('one running copy per data folder', () => {
  const cleanup = [];
  afterEach(async () => {
    while (cleanup.length) await cleanup.pop()();
  });
  const track = (home, ...children) => {
    cleanup.push(async () => {
      for (const c of children) await stop(c);
      home.remove();
    });
  };

  it('a second launch exits 0 without a window and the first copy shows its main window', async () => {
    const home = makeHome();
    // A stale lock file from a crashed copy must not get in the way.
    mkdirSync(home.appData, { recursive: true });
    writeFileSync(join(home.appData, 'instance.lock'), '');
    const first = launch(home, AT_LOGIN);
    track(home, first);
    await waitFor(() => lockHeld(home.appData, first.pid), 15000, 'first copy to take the lock');
    await sleep(1000);
    assert.deepEqual(await windows({ pid: first.pid, visible: true }), [], 'launched at login: hidden');

    const second = launch(home);
    const { code } = await withTimeout(second.exited, 15000, 'second copy to exit');
    assert.equal(code, 0, second.output);
    await waitFor(
      async () => (await windows({ pid: first.pid, visible: true })).length === 1,
      10000,
      'the first copy to show its window',
    );
    const shown = await windows({ visible: true });
    assert.equal(shown.length, 1, 'exactly one Velotide window shows');
    assert.deepEqual(shown, await windows({ pid: first.pid, visible: true }), "and it is the first copy's");
    assert.equal(first.exitCode, null, 'the first copy still runs');
  });

  it("a launch during the first copy's start-up is not lost", async () => {
    const home = makeHome();
    // The first copy pauses right after taking the lock.
    const first = launch(home, { ...AT_LOGIN, VELOTIDE_TEST_PAUSE_AFTER_LOCK_MS: '3000' });
    track(home, first);
    await waitFor(() => lockHeld(home.appData, first.pid), 15000, 'first copy to take the lock');
    const paused = Date.now();
    const second = launch(home);
    const { code } = await withTimeout(second.exited, 15000, 'second copy to exit');
    assert.equal(code, 0, second.output);
    assert.ok(Date.now() - paused < 2500, 'the hand-over happened while the first copy was paused');
    assert.deepEqual(await windows({ pid: first.pid, visible: true }), [], 'the first copy was still starting');
    await waitFor(
      async () => (await windows({ pid: first.pid, visible: true })).length === 1,
      15000,
      'the first copy to show its window after start-up',
    );
  });

  it('copies with different data folders do not see each other', async () => {
    const homeA = makeHome();
    const homeB = makeHome();
    const a = launch(homeA, AT_LOGIN);
    const b = launch(homeB, AT_LOGIN);
    track(homeA, a);
    track(homeB, b);
    await waitFor(() => lockHeld(homeA.appData, a.pid) && lockHeld(homeB.appData, b.pid), 15000, 'both copies');
    const again = launch(homeB);
    assert.equal((await withTimeout(again.exited, 15000, 'hand-over')).code, 0);
    await waitFor(async () => (await windows({ pid: b.pid, visible: true })).length === 1, 10000, 'B shows');
    await sleep(1000);
    assert.deepEqual(await windows({ pid: a.pid, visible: true }), [], 'A stays hidden');
    assert.equal(a.exitCode, null);
    assert.equal(b.exitCode, null);
  });
});

describe('start-up failure', () => {
  it('without a display: the untimed log line and exit status 1', async () => {
    const home = makeHome();
    try {
      const env = { DISPLAY: '', WAYLAND_DISPLAY: '' };
      const child = launch(home, env);
      const { code } = await withTimeout(child.exited, 15000, 'exit');
      assert.equal(code, 1, child.output);
      const log = readFileSync(home.logFile, 'utf8');
      assert.match(log, /^startup failed: cannot open display: \n$/);
      assert.ok(!existsSync(join(home.appData, 'instance.lock')), 'nothing of setup ran');
    } finally {
      home.remove();
    }
  });
});

assert.ok(BIN);
