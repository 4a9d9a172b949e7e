import { translateDocument } from '../i18n';
import { isNativeFailure, native } from '../native';
import { toast } from '../ui/feedback';
import { desktopState } from './state';

// Text shown for a failure of the host or of the page.
export function errorText(failure: unknown): string {
  if (isNativeFailure(failure)) {
    switch (failure.code) {
      case 'cancelled':
        return translateDocument('desktop.ui.cancelled');
      case 'lockout':
        return translateDocument('desktop.ui.touchid.lockout');
      case 'invalid_key':
      case 'missing':
        return translateDocument('desktop.ui.touchid.missing');
    }
    const message = String(failure.message ?? '');
    return message.startsWith('desktop.ui.') ? translateDocument(message) : message;
  }
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function failureLine(failure: unknown): string {
  if (isNativeFailure(failure)) return `${failure.code} ${failure.message}`;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

type FailureHook = (failure: unknown) => unknown;
const failureHooks = new Map<string, FailureHook>();

// Lets an operation look at its failure before it is shown (the device
// unlock drops a key that can no longer be used).
export function setFailureHook(operation: string, hook: FailureHook | null): void {
  if (hook) failureHooks.set(operation, hook);
  else failureHooks.delete(operation);
}

// Operations may overlap (an automatic unlock while an insert runs): busy
// stays set until the last one ends.
let inFlight = 0;

export function operationsInFlight(): number {
  return inFlight;
}

/** Marks the shell busy while work runs; its failure reaches the caller. */
export async function busyWhile<T>(work: () => Promise<T> | T): Promise<T> {
  inFlight += 1;
  desktopState.busy = true;
  try {
    return await work();
  } finally {
    inFlight -= 1;
    desktopState.busy = inFlight > 0;
  }
}

export async function guarded<T>(operation: string, work: () => Promise<T> | T): Promise<T | undefined> {
  inFlight += 1;
  desktopState.busy = true;
  try {
    return await work();
  } catch (failure) {
    await native.log(`${operation} failed: ${failureLine(failure)}`);
    try {
      await failureHooks.get(operation)?.(failure);
    } catch {
      // The failure itself is what gets shown.
    }
    toast(isNativeFailure(failure, 'cancelled') ? 'info' : 'error', errorText(failure));
    return undefined;
  } finally {
    inFlight -= 1;
    desktopState.busy = inFlight > 0;
  }
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// The window turns opaque only once the new state has been drawn.
export async function readyAfter(work: () => Promise<unknown> | unknown): Promise<void> {
  try {
    await work();
  } finally {
    await nextFrame();
    await nextFrame();
    await native.windowReady().catch(() => null);
  }
}
