// Loopback HTTPS stand-in of the cloud backup server, for tests only.
//
// Owners keep copies under one kid at a time. In "per-install" mode every
// installation it has not met is an owner of its own; in "shared" mode every
// installation belongs to one owner (one person's devices, as an account
// would tie them). An installation joins the owner of existing copies with an
// owner proof: {kid, proof} where proof is the base64 HMAC-SHA-256, keyed with
// the 32 bytes of that kid's auth value, of "velotide-cloud-owner-v1:" and the
// installation identifier. The link holds for good.
//
// Tests steer it in-process: reset, mode, seed, inject (delay, status and
// body, a closed socket, Set-Cookie) and the request log.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { listenHttps } from './tls.mjs';

export const MAX_BODY_BYTES = 8 * 1024 * 1024;
export const MAX_COPIES = 50;
export const OWNER_PROOF_PREFIX = 'velotide-cloud-owner-v1:';

const KID = /^[0-9a-f]{16}$/;
const AUTH = /^[A-Za-z0-9+/]{43}=$/;
const SEALED = /^v1\.[A-Za-z0-9+/]+=*\.[A-Za-z0-9+/]+=*$/;
const IID = /^[\x21-\x7e]{1,128}$/;

const FIELDS = {
  '/v1/backup/upload': { required: ['iid', 'kid', 'auth', 'data'], optional: ['claim'] },
  '/v1/backup/list': { required: ['iid'], optional: ['ownerProof'] },
  '/v1/backup/get': { required: ['iid', 'id', 'auth'], optional: ['ownerProof'] },
  '/v1/backup/delete': { required: ['iid', 'auth'], optional: [] },
  '/v1/backup/reset': { required: ['iid'], optional: ['ownerProof'] },
};

class Refusal extends Error {
  constructor(status, code) {
    super(code);
    this.status = status;
    this.code = code;
  }
}

const refuse = (status, code) => {
  throw new Refusal(status, code);
};

const sameText = (a, b) => {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
};

/** The proof an installation gives for the owner of a code's copies. */
export function ownerProofOf(auth, iid) {
  return createHmac('sha256', Buffer.from(auth, 'base64'))
    .update(OWNER_PROOF_PREFIX + iid, 'utf8')
    .digest('base64');
}

/** The server's rules without the network: answers a request's path and body text. */
export function createCloudBackend({ mode = 'per-install' } = {}) {
  let ownerMode = mode;
  let owners = [];
  let installs = new Map();
  let shared = null;

  const newOwner = () => {
    const owner = { id: randomBytes(6).toString('hex'), kid: null, auth: null, copies: [] };
    owners.push(owner);
    return owner;
  };
  const sharedOwner = () => (shared ??= newOwner());

  function ownerOf(iid) {
    const linked = installs.get(iid);
    if (linked) return linked;
    const owner = ownerMode === 'shared' ? sharedOwner() : newOwner();
    installs.set(iid, owner);
    return owner;
  }

  function applyProof(iid, proof) {
    if (proof === undefined) return;
    if (proof === null || typeof proof !== 'object' || Array.isArray(proof)) refuse(400, 'bad_request');
    const keys = Object.keys(proof);
    if (keys.length !== 2 || typeof proof.kid !== 'string' || !KID.test(proof.kid) || typeof proof.proof !== 'string') {
      refuse(400, 'bad_request');
    }
    const owner = owners.find((o) => o.kid === proof.kid);
    // A code whose copies nobody keeps proves nothing, and links nothing.
    if (!owner) return;
    if (!sameText(ownerProofOf(owner.auth, iid), proof.proof)) refuse(403, 'backup_wrong_code');
    installs.set(iid, owner);
  }

  function checkFields(path, body) {
    const spec = FIELDS[path];
    if (!spec) refuse(404, 'bad_request');
    if (body === null || typeof body !== 'object' || Array.isArray(body)) refuse(400, 'bad_request');
    for (const key of Object.keys(body))
      if (!spec.required.includes(key) && !spec.optional.includes(key)) refuse(400, 'bad_request');
    for (const key of spec.required) if (!(key in body)) refuse(400, 'bad_request');
    if (typeof body.iid !== 'string' || !IID.test(body.iid)) refuse(400, 'bad_request');
    if ('kid' in body && (typeof body.kid !== 'string' || !KID.test(body.kid))) refuse(400, 'bad_request');
    if ('auth' in body && (typeof body.auth !== 'string' || !AUTH.test(body.auth))) refuse(400, 'bad_request');
    if ('data' in body && (typeof body.data !== 'string' || !SEALED.test(body.data))) refuse(400, 'bad_request');
    if ('claim' in body && body.claim !== true) refuse(400, 'bad_request');
    if ('id' in body && (typeof body.id !== 'string' || body.id === '')) refuse(400, 'bad_request');
  }

  const authOk = (owner, auth) => owner.auth !== null && sameText(owner.auth, auth);

  const routes = {
    '/v1/backup/upload'(body, owner) {
      if (owner.kid !== null && owner.kid !== body.kid) refuse(409, 'backup_wrong_code');
      if (owner.kid === null && !body.claim) refuse(409, 'backup_off');
      if (owner.kid !== null && !authOk(owner, body.auth)) refuse(403, 'backup_wrong_code');
      if (owner.kid === null) {
        owner.kid = body.kid;
        owner.auth = body.auth;
      }
      const copy = {
        id: randomBytes(8).toString('hex'),
        created_at: Date.now(),
        bytes: Buffer.byteLength(body.data, 'utf8'),
        kid: body.kid,
        iid: body.iid,
        data: body.data,
      };
      owner.copies.push(copy);
      if (owner.copies.length > MAX_COPIES) owner.copies.splice(0, owner.copies.length - MAX_COPIES);
      return { id: copy.id };
    },
    '/v1/backup/list'(body, owner) {
      return {
        backups: owner.copies.map((c) => ({
          id: c.id,
          created_at: c.created_at,
          bytes: c.bytes,
          kid: c.kid,
          this_device: c.iid === body.iid,
        })),
        kid: owner.kid,
      };
    },
    '/v1/backup/get'(body, owner) {
      const copy = owner.copies.find((c) => c.id === body.id);
      if (!copy) refuse(404, 'backup_not_found');
      if (!authOk(owner, body.auth)) refuse(403, 'backup_wrong_code');
      return { data: copy.data, kid: copy.kid };
    },
    '/v1/backup/delete'(body, owner) {
      if (owner.kid === null) return { deleted: 0 };
      if (!authOk(owner, body.auth)) refuse(403, 'backup_wrong_code');
      const deleted = owner.copies.length;
      Object.assign(owner, { kid: null, auth: null, copies: [] });
      return { deleted };
    },
    '/v1/backup/reset'(_body, owner) {
      const deleted = owner.copies.length;
      Object.assign(owner, { kid: null, auth: null, copies: [] });
      return { deleted };
    },
  };

  function handle(path, text) {
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      refuse(400, 'bad_request');
    }
    checkFields(path, body);
    if ('ownerProof' in body) applyProof(body.iid, body.ownerProof);
    return routes[path](body, ownerOf(body.iid));
  }

  /** {status, body} for a POST of `text` to `path`. */
  function answer(path, text) {
    try {
      return { status: 200, body: handle(path, text) };
    } catch (error) {
      if (!(error instanceof Refusal)) throw error;
      return { status: error.status, body: { error: error.code } };
    }
  }

  return {
    answer,
    setMode(next) {
      ownerMode = next;
    },
    reset() {
      owners = [];
      installs = new Map();
      shared = null;
    },
    /**
     * Copies kept for an owner: in shared mode the shared one, else a new one
     * that the given installations belong to. Copies: {data, created_at?, iid?, id?, kid?}.
     */
    seed({ kid, auth, copies = [], installations = [] }) {
      const owner = ownerMode === 'shared' ? sharedOwner() : newOwner();
      owner.kid = kid;
      owner.auth = auth;
      for (const c of copies) {
        owner.copies.push({
          id: c.id ?? randomBytes(8).toString('hex'),
          created_at: c.created_at ?? Date.now(),
          bytes: Buffer.byteLength(c.data, 'utf8'),
          kid: c.kid ?? kid,
          iid: c.iid ?? 'seeded',
          data: c.data,
        });
      }
      for (const iid of installations) installs.set(iid, owner);
      return owner;
    },
    ownerOf: (iid) => installs.get(iid) ?? null,
    owners: () => owners,
  };
}

export async function startCloudServer({ mode = 'per-install' } = {}) {
  const backend = createCloudBackend({ mode });
  let injections = [];
  const log = [];

  function takeInjection(path) {
    // One for this path before one for any path.
    let i = injections.findIndex((x) => x.path === path);
    if (i < 0) i = injections.findIndex((x) => x.path === undefined);
    if (i < 0) return null;
    const found = injections[i];
    if (--found.times <= 0) injections.splice(i, 1);
    return found;
  }

  const https = await listenHttps((req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const entry = {
      method: req.method,
      path: url.pathname,
      headers: { ...req.headers },
      text: '',
      json: null,
      status: 0,
      at: Date.now(),
    };
    log.push(entry);
    const origin = req.headers.origin;
    const cors = { 'Access-Control-Allow-Origin': origin ?? '*', 'Cache-Control': 'no-store', Vary: 'Origin' };
    if (req.method === 'OPTIONS') {
      entry.status = 204;
      res
        .writeHead(204, {
          ...cors,
          'Access-Control-Allow-Methods': 'POST',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        })
        .end();
      return;
    }
    const answer = (status, value, extra = {}) => {
      entry.status = status;
      const payload = typeof value === 'string' ? value : JSON.stringify(value);
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json', ...extra });
      res.end(payload);
    };
    const chunks = [];
    let size = 0;
    let over = false;
    req.on('data', (chunk) => {
      if (over) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        over = true;
        entry.text = `<${size}+ bytes>`;
        answer(413, { error: 'bad_request' }, { Connection: 'close' });
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (over) return;
      entry.text = Buffer.concat(chunks).toString('utf8');
      try {
        entry.json = JSON.parse(entry.text);
      } catch {
        entry.json = null;
      }
      const injected = takeInjection(url.pathname);
      entry.injected = injected ? { ...injected } : null;
      const run = () => {
        if (injected?.close) {
          entry.status = -1;
          req.socket.destroy();
          return;
        }
        const extra = {};
        if (injected?.setCookie) {
          extra['Set-Cookie'] = injected.setCookie;
          extra['Access-Control-Allow-Credentials'] = 'true';
        }
        if (injected?.redirect) {
          answer(injected.status ?? 307, '', { ...extra, Location: injected.redirect });
          return;
        }
        if (injected?.endless) {
          entry.status = 200;
          entry.sent = 0;
          res.writeHead(200, { ...cors, 'Content-Type': 'application/json', ...extra });
          const chunk = Buffer.alloc(1024 * 1024, 0x20);
          const pump = () => {
            while (!res.destroyed) {
              entry.sent += chunk.length;
              if (!res.write(chunk)) return void res.once('drain', pump);
            }
          };
          res.on('close', () => {
            entry.closedAt = Date.now();
          });
          pump();
          return;
        }
        if (injected?.status !== undefined) {
          answer(injected.status, injected.body ?? '', extra);
          return;
        }
        if (req.method !== 'POST') {
          answer(405, { error: 'bad_request' }, extra);
          return;
        }
        const result = backend.answer(url.pathname, entry.text);
        answer(result.status, result.body, extra);
      };
      if (injected?.delay) setTimeout(run, injected.delay);
      else run();
    });
  });
  const { origin } = https;

  return {
    origin,
    certPem: https.certPem,
    log,
    /** The requests to the backup paths, preflights left out. */
    requests: (path) => log.filter((r) => r.method !== 'OPTIONS' && (path === undefined || r.path === path)),
    setMode: backend.setMode,
    reset() {
      backend.reset();
      injections = [];
      log.length = 0;
    },
    seed: backend.seed,
    /**
     * The next `times` requests (to `path`, or any) are answered otherwise:
     * {delay} ms later, with {status, body} instead of the real answer, not at
     * all ({close}: the socket is closed), with {setCookie} added, as a
     * redirect to {redirect} (status 307 unless given), or with a 200 whose
     * body never ends ({endless}: white space until the caller goes; the
     * request's log entry counts the bytes `sent` and notes `closedAt`).
     */
    inject(what) {
      injections.push({ times: 1, ...what });
    },
    ownerOf: backend.ownerOf,
    owners: backend.owners,
    close: https.close,
  };
}
