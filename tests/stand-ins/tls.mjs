// The throwaway certificate of the loopback stand-ins, made once per test
// process in a temporary folder, so that every stand-in of a test shares the
// one certificate that the test build is told to trust.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

let made = null;

export function testCertificate() {
  if (made) return made;
  const dir = mkdtempSync(join(tmpdir(), 'stand-in-tls-'));
  try {
    execFileSync(
      'openssl',
      [
        'req',
        '-x509',
        '-newkey',
        'rsa:2048',
        '-nodes',
        '-days',
        '1',
        '-subj',
        '/CN=127.0.0.1',
        '-addext',
        'subjectAltName=IP:127.0.0.1,DNS:localhost',
        '-keyout',
        join(dir, 'key.pem'),
        '-out',
        join(dir, 'cert.pem'),
      ],
      { stdio: 'ignore' },
    );
    made = { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
    return made;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Serves `handler` over HTTPS with that certificate on 127.0.0.1 and a free
// port: the stand-in's origin, the certificate the test build is to trust,
// and close(), which also ends the connections still open.
export async function listenHttps(handler) {
  const credentials = testCertificate();
  const server = createServer(credentials, handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    certPem: credentials.cert.toString('utf8'),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
