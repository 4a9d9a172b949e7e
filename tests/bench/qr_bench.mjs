// The page's QR decoder on 4000 x 3000 photo-like pictures in the real web
// view of the test build: a small code on a shaded background with light grain
// and with heavy grain, and the same pictures without a code. Median of 5,
// and the longest gap between animation frames while each decode ran (the
// window must keep drawing).
import { createServer } from 'node:http';
import { cpus, loadavg } from 'node:os';
import { appReady, makeHome, startSession } from '../e2e/harness.mjs';
import { photoPng } from '../e2e/qr-images.mjs';

const RUNS = 5;
const W = 4000;
const H = 3000;
const TEXT = 'otpauth://totp/Bench:ben@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Bench';

const photo = (withCode, amp) => photoPng(withCode ? TEXT : null, amp, { width: W, height: H });

const KINDS = [
  ['light-code', 'small code, light grain (+-6)', true, 6],
  ['light-plain', 'no code, light grain', false, 6],
  ['heavy-code', 'small code, heavy grain (+-20)', true, 20],
  ['heavy-plain', 'no code, heavy grain', false, 20],
];
const pictures = Object.fromEntries(KINDS.map(([name, , code, amp]) => [`/${name}.png`, photo(code, amp)]));
const server = createServer((req, res) => {
  const body = pictures[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
  res.end(body ?? '');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(' ');
console.log(`load average at start: ${load()} (${cpus().length} cores)`);
const home = makeHome();
const session = await startSession(home);
try {
  const { driver } = session;
  await appReady(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  const out = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [origin, runs, names] = arguments;
     (async () => {
       const m = await import('/test/scan-probe.js');
       await m.loadQrDecoder();
       const result = {};
       for (const name of names) {
         const blob = await (await fetch(origin + '/' + name + '.png')).blob();
         const times = [];
         const gaps = [];
         let text;
         for (let i = 0; i < runs; i++) {
           let running = true;
           let last = performance.now();
           let gap = 0;
           const frame = (now) => {
             gap = Math.max(gap, now - last);
             last = now;
             if (running) requestAnimationFrame(frame);
           };
           await new Promise((r) => requestAnimationFrame(() => r()));
           last = performance.now();
           requestAnimationFrame(frame);
           const t0 = performance.now();
           text = await m.decodeQrImage(blob);
           times.push(performance.now() - t0);
           // The frame that ends the decode's last gap.
           await new Promise((r) => requestAnimationFrame(() => r()));
           running = false;
           gaps.push(gap);
         }
         result[name] = { times, gaps, text, bytes: blob.size };
       }
       return result;
     })().then(done, (e) => done({ failed: String(e) }));`,
    origin,
    RUNS,
    KINDS.map(([name]) => name),
  );
  if (out.failed) throw new Error(out.failed);
  for (const [name, , code] of KINDS) {
    if (out[name].text !== (code ? TEXT : null)) throw new Error(`${name}: read ${JSON.stringify(out[name].text)}`);
  }
  const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];
  console.log(
    `| picture (${W} x ${H}) | PNG bytes | median ms | min ms | max ms | longest frame gap ms (median, max) |`,
  );
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const [name, label] of KINDS) {
    const t = out[name].times;
    const g = out[name].gaps;
    console.log(
      `| ${label} | ${out[name].bytes} | ${median(t).toFixed(0)} | ${Math.min(...t).toFixed(0)} | ${Math.max(...t).toFixed(0)} | ${median(g).toFixed(0)}, ${Math.max(...g).toFixed(0)} |`,
    );
  }
  console.log(`load average at end: ${load()}`);
} finally {
  await session.close();
  home.remove();
  server.close();
}
