// The API server client: every call is a POST of a JSON text to a path under
// the API origin. The body is sent as text/plain so that the call is a simple
// cross-origin request (no preflight), and never with cookies or other
// credentials: the server learns who calls only from the fields of the body.
import { withLock } from '../accounts/lock';
import { local } from '../accounts/storage-areas';
import { apiOrigin } from '../config';
import { toBase64Url } from '../lib/bytes';

export type ApiErrorCode =
  | 'bad_request'
  | 'rate_limited'
  | 'unknown_install'
  | 'backup_not_found'
  | 'backup_off'
  | 'backup_wrong_code'
  | 'internal'
  | 'network';

const SERVER_CODES: ReadonlySet<string> = new Set([
  'bad_request',
  'rate_limited',
  'unknown_install',
  'backup_not_found',
  'backup_off',
  'backup_wrong_code',
  'internal',
]);

export class ApiError extends Error {
  readonly code: ApiErrorCode;
  readonly status: number;
  constructor(code: ApiErrorCode, status: number) {
    super(`API request failed: ${code} (status ${status})`);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
  }
}

export const isApiError = (error: unknown): error is ApiError =>
  error instanceof ApiError || (error as { name?: unknown } | null)?.name === 'ApiError';

/** The text key that words an ApiError (or any other failure) for the user. */
export function apiErrorTextKey(error: unknown): string {
  if (isApiError(error)) {
    if (error.code === 'network') return 'cloud.api.network';
    if (error.code === 'rate_limited') return 'cloud.api.rateLimited';
  }
  return 'cloud.failed';
}

export const DEFAULT_TIMEOUT_MS = 10_000;
export const UPLOAD_TIMEOUT_MS = 30_000;
// The largest reply read. The biggest a legitimate reply gets is one copy:
// a data file holds at most 16 MiB of JSON, which sealed and in base64 is
// about 21.4 MiB; anything past 32 MiB is not a reply of this server.
export const MAX_REPLY_BYTES = 32 * 1024 * 1024;

class ReplyTooLarge extends Error {}

// Reads the body within the request's time limit, refusing it once it grows
// past the cap, so a huge or endless reply neither fills the memory nor keeps
// the page busy after the limit.
async function readReply(response: Response, signal: AbortSignal): Promise<string> {
  const declared = Number(response.headers.get('Content-Length') ?? '');
  if (declared > MAX_REPLY_BYTES) {
    void response.body?.cancel().catch(() => {});
    throw new ReplyTooLarge();
  }
  if (!response.body) return '';
  const reader = response.body.getReader();
  const stop = () => void reader.cancel().catch(() => {});
  signal.addEventListener('abort', stop, { once: true });
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      // A cancelled read ends as if the body were complete.
      if (signal.aborted) throw new DOMException('aborted', 'AbortError');
      if (done) break;
      size += value.byteLength;
      if (size > MAX_REPLY_BYTES) {
        stop();
        throw new ReplyTooLarge();
      }
      parts.push(decoder.decode(value, { stream: true }));
    }
  } finally {
    signal.removeEventListener('abort', stop);
  }
  parts.push(decoder.decode());
  return parts.join('');
}

export async function postJson(path: string, body: unknown, timeoutMs: number = DEFAULT_TIMEOUT_MS): Promise<unknown> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    let response: Response;
    let text: string;
    try {
      response = await fetch(`${apiOrigin()}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify(body),
        credentials: 'omit',
        cache: 'no-store',
        // The server answers its paths itself; a redirect of a POST is refused.
        redirect: 'error',
        signal: controller.signal,
      });
    } catch {
      throw new ApiError('network', 0);
    }
    try {
      // The time limit covers the reply's body too.
      text = await readReply(response, controller.signal);
    } catch (error) {
      if (error instanceof ReplyTooLarge) {
        // Cancelling the body alone may leave the engine reading the rest of
        // the connection; aborting the request ends the load itself.
        controller.abort();
        throw new ApiError('internal', response.status);
      }
      throw new ApiError('network', 0);
    }
    let parsed: unknown = null;
    try {
      parsed = text === '' ? null : JSON.parse(text);
    } catch {
      parsed = null;
    }
    if (response.status < 200 || response.status > 299) {
      const field = (parsed as { error?: unknown } | null)?.error;
      const code = typeof field === 'string' && SERVER_CODES.has(field) ? (field as ApiErrorCode) : 'internal';
      throw new ApiError(code, response.status);
    }
    return parsed;
  } finally {
    clearTimeout(timer);
  }
}

// ---- the installation identifier ------------------------------------------------

export const INSTALLATION_KEY = 'cloudInstallationId';
const INSTALLATION_LOCK = 'velotide-cloud-installation';
const INSTALLATION_FORM = /^[A-Za-z0-9_-]{22}$/;

function newInstallationId(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return toBase64Url(bytes);
}

/** Made once, on first use, and kept for good. */
export function installationId(): Promise<string> {
  return withLock(INSTALLATION_LOCK, async () => {
    const stored = (await local().get(INSTALLATION_KEY))[INSTALLATION_KEY];
    if (typeof stored === 'string' && INSTALLATION_FORM.test(stored)) return stored;
    const made = newInstallationId();
    await local().set({ [INSTALLATION_KEY]: made });
    return made;
  });
}

// ---- the five requests -------------------------------------------------------------

/**
 * Proof that this installation belongs to the owner of the copies of a code,
 * for an installation that has never uploaded: the code's kid and an HMAC of
 * the installation identifier under the code's auth value (see ownerProofFor).
 * The server keeps the auth value of the copies it holds, checks the HMAC and
 * from then on counts the installation as the owner's, so later requests of
 * this installation need none. It is bound to the identifier, so it links no
 * other installation, and it never carries the code itself.
 */
export interface OwnerProof {
  kid: string;
  proof: string;
}

export interface ListedBackup {
  id?: unknown;
  created_at?: unknown;
  bytes?: unknown;
  kid?: unknown;
  this_device?: unknown;
}

export async function requestUpload(kid: string, auth: string, data: string, claim: boolean): Promise<unknown> {
  const body: Record<string, unknown> = { iid: await installationId(), kid, auth, data };
  if (claim) body.claim = true;
  return postJson('/v1/backup/upload', body, UPLOAD_TIMEOUT_MS);
}

export async function requestList(ownerProof?: OwnerProof | null): Promise<unknown> {
  const body: Record<string, unknown> = { iid: await installationId() };
  if (ownerProof) body.ownerProof = ownerProof;
  return postJson('/v1/backup/list', body);
}

export async function requestGet(id: string, auth: string, ownerProof?: OwnerProof | null): Promise<unknown> {
  const body: Record<string, unknown> = { iid: await installationId(), id, auth };
  if (ownerProof) body.ownerProof = ownerProof;
  return postJson('/v1/backup/get', body);
}

export async function requestDelete(auth: string): Promise<unknown> {
  return postJson('/v1/backup/delete', { iid: await installationId(), auth });
}

export async function requestReset(ownerProof?: OwnerProof | null): Promise<unknown> {
  const body: Record<string, unknown> = { iid: await installationId() };
  if (ownerProof) body.ownerProof = ownerProof;
  return postJson('/v1/backup/reset', body);
}
