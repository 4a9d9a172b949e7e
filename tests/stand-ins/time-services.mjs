// Loopback HTTPS stand-in for the three time services, for tests only.
// Each path answers with a controllable skew, delay, status and body; every
// request is logged. The certificate is the stand-ins' shared one.
import { listenHttps } from './tls.mjs';

const PATHS = {
  '/': 'akamai',
  '/api/time/current/zone': 'timeapi',
  '/cdn-cgi/trace': 'cloudflare',
};

function body(name, t) {
  const d = new Date(t);
  if (name === 'akamai') return { type: 'text/plain', text: d.toISOString() };
  if (name === 'timeapi') {
    return {
      type: 'application/json',
      text: JSON.stringify({
        year: d.getUTCFullYear(),
        month: d.getUTCMonth() + 1,
        day: d.getUTCDate(),
        hour: d.getUTCHours(),
        minute: d.getUTCMinutes(),
        seconds: d.getUTCSeconds(),
        milliSeconds: d.getUTCMilliseconds(),
        dateTime: d.toISOString(),
        timeZone: 'UTC',
      }),
    };
  }
  return {
    type: 'text/plain',
    text: `fl=1\nh=stand-in\nip=127.0.0.1\nts=${(t / 1000).toFixed(3)}\nvisit_scheme=https\n`,
  };
}

/**
 * Starts the stand-in on 127.0.0.1 and a free port.
 * Behaviour per service: {skew (ms added to the real time), delay (ms), status, body (text replacing the answer)}.
 */
export async function startTimeServices(initial = {}) {
  const behaviour = {
    akamai: { skew: 0, delay: 0, status: 200 },
    timeapi: { skew: 0, delay: 0, status: 200 },
    cloudflare: { skew: 0, delay: 0, status: 200 },
  };
  const set = (name, opts) => Object.assign(behaviour[name], opts);
  const setAll = (opts) => {
    for (const n of Object.keys(behaviour)) set(n, opts);
  };
  for (const [n, opts] of Object.entries(initial)) set(n, opts);
  const log = [];
  const https = await listenHttps((req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const name = PATHS[url.pathname];
    log.push({
      method: req.method,
      path: url.pathname,
      query: url.search,
      origin: req.headers.origin ?? null,
      service: name ?? null,
      at: Date.now(),
    });
    const cors = { 'Access-Control-Allow-Origin': req.headers.origin ?? '*', 'Cache-Control': 'no-store' };
    if (req.method === 'OPTIONS') {
      res
        .writeHead(204, {
          ...cors,
          'Access-Control-Allow-Methods': 'GET',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        })
        .end();
      return;
    }
    if (!name) {
      res.writeHead(404, cors).end('not found');
      return;
    }
    const b = behaviour[name];
    setTimeout(() => {
      const answer = body(name, Date.now() + b.skew);
      res.writeHead(b.status, { ...cors, 'Content-Type': answer.type });
      res.end(b.body ?? answer.text);
    }, b.delay);
  });
  const { origin } = https;
  return {
    origin,
    origins: { akamai: origin, api: origin, cloudflare: origin },
    certPem: https.certPem,
    log,
    set,
    setAll,
    close: https.close,
  };
}
