// The device key as the shell uses it: the passkey page's ceremonies, the
// automatic unlock when the window shows, the in-window screen, the offer
// right after a vault is set up and the watcher that removes an unused key.
import { render } from 'preact';
import { withAccountsLock } from '../../accounts/lock';
import { vaultExists, vaultSession } from '../../accounts/vault-port';
import { currentLanguage, translateDocument } from '../../i18n';
import { isNativeFailure, native, type Rect } from '../../native';
import { currentThemeClass } from '../../theme';
import { promptDialog, toast } from '../../ui/feedback';
import { MIN_PASSWORD_LENGTH } from '../crypto';
import { getMasterKey } from '../session';
import { changePassword, readPasskey } from '../vault';
import { busyWhile, errorText, guarded, setFailureHook } from '../../shell/guard';
import { desktopState } from '../../shell/state';
import { migrateAppUsage } from '../../palette/suggest';
import {
  isTouchIdLinked,
  linkTouchId,
  readDeviceStatus,
  resealTouchIdKey,
  TOUCH_ID_CREDENTIAL_ID,
  touchIdCeremony,
  unlockWithTouchId,
  type CeremonyMode,
  type DeviceStatus,
  type TouchIdSecret,
} from '../slots/device';
import { TouchIdScreen } from './screen';

export const touchIdContainer: HTMLElement | null =
  typeof document === 'undefined' ? null : document.createElement('div');

export const PASSWORD_FIELD_WAIT_MS = 1500;

let shown = false;
// Each showing gets a number: an answer for an earlier one is dropped.
let showing = 0;

export function touchIdScreenShown(): boolean {
  return shown;
}

function failureText(failure: unknown): string {
  if (isNativeFailure(failure)) return `${failure.code} ${failure.message}`;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// A key this machine can no longer open only gets in the way of the next unlock.
export async function dropUnusableKey(failure: unknown): Promise<void> {
  if (!isNativeFailure(failure, 'invalid_key') && !isNativeFailure(failure, 'missing')) return;
  await native.log('touch id: key not usable on this computer, removing it');
  await native.deviceDelete().catch(() => null);
}

setFailureHook('touch id unlock', dropUnusableKey);

/** Bring the window forward; a refusal changes nothing for the unlock. */
function focusWindow(): Promise<unknown> {
  return native.focusWindow().catch(() => null);
}

export async function runTouchIdCeremony(mode: CeremonyMode): Promise<void> {
  await guarded(`touch id ${mode}`, async () => {
    const secret = await touchIdCeremony(mode);
    await native.log(`touch id ${mode}: done`);
    if (mode === 'register') toast('success', translateDocument('desktop.ui.touchid.on'));
    await focusWindow();
    if (secret?.password !== undefined) await choosePasswordFlow(secret.password, secret);
  });
}

// The screen needs a sensor to point at; anything else is the host's own prompt.
async function unlockCeremony(status: DeviceStatus, waitForPrompt: boolean): Promise<void> {
  if (status.biometry === 'touchid') {
    showTouchIdScreen();
    return;
  }
  const running = runTouchIdCeremony('unlock');
  if (waitForPrompt) await running;
}

/** The shared code's passkey page, opened as a tab. */
export async function passkeyCeremony(mode: CeremonyMode): Promise<void> {
  if (mode === 'register') {
    void runTouchIdCeremony('register');
    return;
  }
  await unlockCeremony(await readDeviceStatus(), true);
}

/**
 * Starts an unlock with the device key when one could open the vault now.
 * Returns once the in-window screen is in place; a host prompt is not waited
 * for, so the window is revealed meanwhile.
 */
export async function tryTouchIdUnlock(): Promise<void> {
  const idle = () => !desktopState.busy && !shown;
  if (!idle()) return;
  if (!(await vaultExists())) return;
  if (await vaultSession().isUnlocked()) return;
  if (!(await isTouchIdLinked())) return;
  const status = await readDeviceStatus();
  if (!status.hasKey || !idle()) return;
  await unlockCeremony(status, false);
}

/** Resolves once the main page shows no password field, or after the time given. */
export function waitForPasswordFieldGone(timeoutMs = PASSWORD_FIELD_WAIT_MS): Promise<void> {
  const root = document.getElementById('root');
  const gone = () => !root?.querySelector('input[type="password"]');
  if (!root || gone()) return Promise.resolve();
  return new Promise((resolve) => {
    const finish = () => {
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const observer = new MutationObserver(() => {
      if (gone()) finish();
    });
    const timer = setTimeout(finish, timeoutMs);
    observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['type'] });
  });
}

async function unlockInWindow(mine: number, rect: Rect): Promise<string | null> {
  return busyWhile(async () => {
    let secret: TouchIdSecret;
    try {
      secret = await unlockWithTouchId(rect);
    } catch (failure) {
      if (!shown || mine !== showing) return null;
      await native.log(`touch id unlock (in window) failed: ${failureText(failure)}`);
      await dropUnusableKey(failure);
      return errorText(failure);
    }
    await native.log('touch id unlock (in window): done');
    await waitForPasswordFieldGone();
    hideTouchIdScreen();
    await focusWindow();
    if (secret.password !== undefined) {
      // The screen is gone: a failure here is shown like any other.
      await choosePasswordFlow(secret.password, secret).catch(async (failure: unknown) => {
        await native.log(`choose password failed: ${failureText(failure)}`);
        toast('error', errorText(failure));
      });
    }
    return null;
  });
}

function usePassword(): void {
  hideTouchIdScreen();
  void native.deviceCancel().catch(() => null);
  requestAnimationFrame(() => {
    document.getElementById('root')?.querySelector<HTMLInputElement>('input[type="password"]')?.focus();
  });
}

export function showTouchIdScreen(): void {
  const container = touchIdContainer;
  if (shown || !container) return;
  shown = true;
  const mine = ++showing;
  render(
    <TouchIdScreen
      language={currentLanguage()}
      themeClass={currentThemeClass()}
      unlock={(rect) => unlockInWindow(mine, rect)}
      onUsePassword={usePassword}
    />,
    container,
  );
}

export function hideTouchIdScreen(): void {
  shown = false;
  showing += 1;
  if (touchIdContainer) render(null, touchIdContainer);
}

/** A vault whose device key still holds the earlier edition's password gets one the user chose. */
export async function choosePasswordFlow(oldPassword: string, secret: TouchIdSecret): Promise<void> {
  const t = translateDocument;
  const chosen = await promptDialog({
    title: t('desktop.ui.password.title'),
    body: t('desktop.ui.password.body'),
    placeholder: t('desktop.ui.password.placeholder'),
    confirmLabel: t('desktop.ui.password.next'),
    cancelLabel: t('desktop.ui.password.later'),
    password: true,
  });
  if (chosen === null) return;
  if ([...chosen].length < MIN_PASSWORD_LENGTH) {
    toast('error', t('desktop.ui.password.tooShort'));
    return;
  }
  const again = await promptDialog({
    title: t('desktop.ui.password.again'),
    confirmLabel: t('desktop.ui.password.set'),
    cancelLabel: t('desktop.ui.password.cancel'),
    password: true,
  });
  if (again !== chosen) {
    toast('error', t('desktop.ui.password.mismatch'));
    return;
  }
  await changePassword(oldPassword, chosen);
  await native.log('random password replaced with a chosen one');
  try {
    await resealTouchIdKey(secret);
  } catch (failure) {
    await native.log(`reseal after password change failed: ${failureText(failure)}`);
  }
  toast('success', t('desktop.ui.password.done'));
}

export async function offerTouchIdAfterSetup(): Promise<void> {
  const status = await readDeviceStatus();
  if (!status.secureEnclave || status.biometry !== 'touchid') return;
  if (await readPasskey()) return;
  // The setup unlocks the new vault before it lets go of the account list.
  await withAccountsLock(async () => {});
  const masterKey = await getMasterKey();
  if (!masterKey) return;
  const linked = await guarded('touch id after setup', async () => {
    await linkTouchId(masterKey);
    return true;
  });
  if (linked) toast('success', translateDocument('desktop.ui.touchid.onUse'));
  else toast('info', translateDocument('desktop.ui.touchid.later'));
}

const passkeyIdOf = (meta: unknown): unknown =>
  (meta as { passkey?: { credentialId?: unknown } } | null | undefined)?.passkey?.credentialId;

/** The shell's storage listener hands every change of the vault's metadata here. */
export async function onVaultMetaChange(change: { oldValue?: unknown; newValue?: unknown }): Promise<void> {
  if (change.oldValue == null && change.newValue != null) {
    // A vault just set up: the per-app memory must not stay on disk in the clear.
    await migrateAppUsage().catch((failure: unknown) => native.log(`app memory not sealed: ${failureText(failure)}`));
    await offerTouchIdAfterSetup();
    return;
  }
  if (passkeyIdOf(change.newValue) === TOUCH_ID_CREDENTIAL_ID || desktopState.busy) return;
  const status = await readDeviceStatus();
  // A link that started meanwhile writes its key before its slot.
  if (!status.hasKey || desktopState.busy) return;
  await native.log('touch id: unlinked from the vault, removing the key');
  await native.deviceDelete().catch(() => null);
}
