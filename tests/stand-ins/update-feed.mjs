// Loopback HTTPS stand-in for the update host, for tests only: the feed at
// "/desktop/latest.json", files, redirects and failing paths; every request
// is logged. Also makes minisign keys, signatures and release archives with
// Debian's minisign and tar, at test time.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { machine, tmpdir } from 'node:os';
import { join } from 'node:path';
import { listenHttps } from './tls.mjs';

/**
 * Starts the stand-in on 127.0.0.1 and a free port. Routes are set with
 * file(path, body, status = 200) and redirect(path, location).
 */
export async function startUpdateHost() {
  const routes = new Map();
  const log = [];
  const https = await listenHttps((req, res) => {
    const path = new URL(req.url, 'https://127.0.0.1').pathname;
    log.push({ method: req.method, path, at: Date.now() });
    const route = routes.get(path);
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    } else if (route.location) {
      res.writeHead(302, { Location: route.location }).end();
    } else {
      res.writeHead(route.status, { 'Content-Type': 'application/octet-stream' }).end(route.body);
    }
  });
  const { origin } = https;
  return {
    origin,
    certPem: https.certPem,
    log,
    file: (path, body, status = 200) => routes.set(path, { body, status }),
    redirect: (path, location) => routes.set(path, { location }),
    drop: (path) => routes.delete(path),
    // The feed document for one release of this machine ("linux-x86_64",
    // "linux-aarch64", ...), or of the platform named.
    feed: (version, url, signatureText, platform = `linux-${machine()}`) =>
      routes.set('/desktop/latest.json', {
        status: 200,
        body: JSON.stringify({
          version,
          notes: 'Fixes.',
          pub_date: new Date().toISOString(),
          platforms: { [platform]: { url, signature: Buffer.from(signatureText).toString('base64') } },
        }),
      }),
    requests: (path) => log.filter((r) => r.path === path).length,
    close: https.close,
  };
}

/** A minisign key pair (no password) in a folder of its own. */
export function makeSigningKey() {
  const dir = mkdtempSync(join(tmpdir(), 'update-key-'));
  execFileSync('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')], { stdio: 'ignore' });
  const pubText = readFileSync(join(dir, 'key.pub'), 'utf8');
  return {
    pubText,
    // The build setting's form: the key's text in base64.
    setting: Buffer.from(pubText).toString('base64'),
    sign(bytes, trusted, { legacy = false } = {}) {
      const file = join(dir, 'payload');
      writeFileSync(file, bytes);
      execFileSync(
        'minisign',
        [
          '-S',
          ...(legacy ? ['-l'] : []),
          '-s',
          join(dir, 'key.sec'),
          '-m',
          file,
          '-x',
          `${file}.minisig`,
          '-t',
          trusted,
        ],
        { stdio: 'ignore' },
      );
      return readFileSync(`${file}.minisig`, 'utf8');
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** A release archive (tar.gz) with the top folder "velotide" holding `files`: {name: {text, mode}}. */
export function makeRelease(files) {
  const dir = mkdtempSync(join(tmpdir(), 'update-release-'));
  try {
    for (const [name, { text, mode = 0o644 }] of Object.entries(files)) {
      const path = join(dir, 'velotide', name);
      mkdirSync(join(path, '..'), { recursive: true });
      writeFileSync(path, text);
      chmodSync(path, mode);
    }
    execFileSync('tar', ['-czf', join(dir, 'release.tar.gz'), '-C', dir, 'velotide']);
    return readFileSync(join(dir, 'release.tar.gz'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
