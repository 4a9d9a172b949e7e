// Touch ID on the page, as far as the shell needs it. Until the Touch ID
// screen exists nothing is linked: no unlock is attempted and the ceremony
// refuses.
import { isNativeFailure, native } from '../native';
import { setFailureHook } from './guard';
import { migrateAppUsage } from './suggest';

export const touchIdContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export function touchIdScreenShown(): boolean {
  return false;
}

export function hideTouchIdScreen(): void {}

export async function passkeyCeremony(_mode: 'register' | 'unlock'): Promise<unknown> {
  throw new Error('Touch ID is not available');
}

export async function tryTouchIdUnlock(): Promise<void> {}

// A vault just set up: the per-app memory must not stay on disk in the clear.
export async function onVaultMetaChange(change: { oldValue?: unknown; newValue?: unknown }): Promise<void> {
  if (change.oldValue == null && change.newValue != null) await migrateAppUsage();
}

// A key this machine can no longer open only gets in the way of the next unlock.
export async function dropUnusableKey(failure: unknown): Promise<void> {
  if (!isNativeFailure(failure, 'invalid_key') && !isNativeFailure(failure, 'missing')) return;
  await native.log('touch id: key not usable on this Mac, removing it');
  await native.deviceDelete().catch(() => null);
}

setFailureHook('touch id unlock', dropUnusableKey);
