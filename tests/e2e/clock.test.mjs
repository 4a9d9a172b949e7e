import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startTimeServices } from '../stand-ins/time-services.mjs';
import { closeApp, makeHome, startSession, trustStandIns } from './harness.mjs';

describe('the clock check in the real web view', () => {
  let home;
  let services;
  let session;

  before(async () => {
    home = makeHome();
    services = await startTimeServices();
    session = await startSession(home, trustStandIns(home, services));
  });

  after(() => closeApp({ home, session }, services));

  it('a +20 s skew on all three sources shifts the codes by 20 s', async () => {
    services.setAll({ skew: 20_000 });
    const result = await session.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (async (origins) => {
         const m = await import('/test/codes-probe.js');
         const checked = await new m.TimeSync({ origins }).checkClock();
         // A 10 s period: the code 20 s ahead is always another code.
         const account = { id: 'a', secret: 'JBSWY3DPEHPK3PXP', period: 10 };
         const before = Date.now();
         const shown = m.currentCode(account).code;
         const after = Date.now();
         return {
           confident: checked.confident,
           offset: m.currentTimeOffset(),
           shown,
           ahead: [m.codeAt(account, before + m.currentTimeOffset()), m.codeAt(account, after + m.currentTimeOffset())],
           unshifted: [m.codeAt(account, before), m.codeAt(account, after)],
         };
       })(arguments[0]).then(done, (e) => done({ failed: String(e) }));`,
      services.origins,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.confident, true);
    assert.ok(Math.abs(result.offset - 20_000) < 1500, `offset ${result.offset}`);
    assert.ok(result.ahead.includes(result.shown), JSON.stringify(result));
    assert.ok(!result.unshifted.includes(result.shown), 'not the code of the system clock');
    const origins = new Set(services.log.filter((r) => r.method === 'GET').map((r) => r.origin));
    assert.deepEqual([...origins], ['velotide://app'], 'asked by the page itself');
  });
});
