// Touch ID on the page, as far as the shell needs it. Until the Touch ID
// screen exists nothing is linked: no unlock is attempted and the ceremony
// refuses.
import { isNativeFailure, native } from '../native';
import { setFailureHook } from './guard';

export const touchIdContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export function touchIdScreenShown(): boolean {
  return false;
}

export function hideTouchIdScreen(): void {}

export async function passkeyCeremony(_mode: 'register' | 'unlock'): Promise<unknown> {
  throw new Error('Touch ID is not available');
}

export async function tryTouchIdUnlock(): Promise<void> {}

export async function onVaultMetaChange(_change: { oldValue?: unknown; newValue?: unknown }): Promise<void> {}

// A key this machine can no longer open only gets in the way of the next unlock.
export async function dropUnusableKey(failure: unknown): Promise<void> {
  if (!isNativeFailure(failure, 'invalid_key') && !isNativeFailure(failure, 'missing')) return;
  await native.log('touch id: key not usable on this Mac, removing it');
  await native.deviceDelete().catch(() => null);
}

setFailureHook('touch id unlock', dropUnusableKey);
