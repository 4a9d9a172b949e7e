import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNTS_KEY, listAccounts } from '../../accounts/store';
import { account, installFakeHost, type FakeHost } from '../../test-support/fake-host';
import { feedbackState, resetFeedback } from '../../ui/feedback';
import { normalizeRecoveryCode } from '../crypto';
import { enableVault } from '../protection';
import { registerVault } from '../register';
import { AUTO_LOCK_KEY, isUnlocked, lockVault, peekMasterKey, writeSession } from '../session';
import { installExtras } from '../../compat/chrome';
import {
  enablePasskey,
  hasVault,
  readPasskey,
  readVaultMeta,
  removePasskey,
  unlockWithPassword,
  unlockWithRecoveryCode,
  verifyPassword,
} from '../vault';
import { takeStagedMasterKey } from '../session';
import { VaultSetupDialog } from './VaultSetupDialog';
import { VaultSettingsSection } from './VaultSettingsSection';
import { VaultUnlockScreen } from './VaultUnlockScreen';
import { eventually } from '../../test-support/wait';

vi.mock('../crypto', async (original) => ({
  ...(await original<typeof import('../crypto')>()),
  // A quick count keeps these tests light; the real one is checked beside the crypto.
  PBKDF2_ITERATIONS: 1000,
}));

const PASSWORD = 'correct horse 1';
const ACCOUNTS = [account('a1', 'JBSWY3DPEHPK3PXP'), account('a2', 'GEZDGNBVGY3TQOJQ')];

let host: FakeHost;
let root: HTMLElement;

beforeEach(async () => {
  host = await installFakeHost({ [ACCOUNTS_KEY]: ACCOUNTS });
  registerVault();
  await writeSession(null);
  resetFeedback();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const el = <T extends HTMLElement = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`);
const text = () => root.textContent ?? '';

async function fill(id: string, value: string) {
  const input = el<HTMLInputElement>(id)!;
  await act(async () => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// Clicks, then waits for `outcome` (an expect) when one is given.
async function press(id: string, outcome?: () => unknown) {
  await act(async () => el(id)!.click());
  if (outcome) await eventually(outcome);
}
// A dialog asks.
const asked = () => expect(feedbackState().dialog).not.toBeNull();
// Reads of the vault's metadata answered so far.
const metaReads = () => host.reads.filter((r) => r.area === 'local' && r.keys?.includes('vault_meta')).length;

async function until(check: () => boolean, what: string) {
  await eventually(() => {
    if (!check()) throw new Error(`waited in vain for ${what}`);
  });
}

async function turnOn() {
  const prepared = await enableVault(PASSWORD);
  await prepared.commit();
  return prepared.recoveryCode;
}

describe('the setup dialog', () => {
  const open = () => {
    const calls = { closed: 0, enabled: 0 };
    act(() =>
      render(<VaultSetupDialog language="en" onClose={() => calls.closed++} onEnabled={() => calls.enabled++} />, root),
    );
    return calls;
  };

  it.each([
    ['short', 'short', 'Use at least 8 characters'],
    ['seven77', 'seven77', 'Use at least 8 characters'],
    ['long enough 1', 'long enough 2', 'Passwords do not match'],
  ])('refuses %j / %j with %j and writes nothing', async (password, confirm, message) => {
    open();
    await fill('setup-password', password);
    await fill('setup-confirm', confirm);
    await press('setup-continue', () => expect(el('vault-error')?.textContent).toBe(message));
    expect(el('recovery-code')).toBeNull();
    expect(await hasVault()).toBe(false);
  });

  it.each([
    ['the password', 'setup-password', 'long enough 1'],
    ['the confirmation', 'setup-confirm', 'short'],
  ])('an error goes as soon as %s is changed', async (_what, field, value) => {
    open();
    await fill('setup-password', 'short');
    await fill('setup-confirm', 'short');
    await press('setup-continue', () => expect(el('vault-error')?.textContent).toBe('Use at least 8 characters'));
    await fill(field, value);
    expect(el('vault-error')).toBeNull();
  });

  it.each([
    ['abc', 'weak', '25%', 'bg-red-500'],
    ['abcdefgh1!', 'fair', '50%', 'bg-orange-500'],
    ['abcdefghijkl1!', 'good', '75%', 'bg-yellow-400'],
    ['Abcdefghijklmnop1!', 'strong', '100%', 'bg-green-500'],
  ] as const)('shows the strength of %j as %s', async (password, level, width, colour) => {
    open();
    expect(el('strength')).toBeNull();
    await fill('setup-password', password);
    const bar = el('strength')!;
    expect(bar.dataset.level).toBe(level);
    const meter = bar.querySelector('[style]') as HTMLElement;
    expect(meter.style.width).toBe(width);
    expect(meter.classList.contains(colour)).toBe(true);
    expect(bar.textContent).toBe(level[0].toUpperCase() + level.slice(1));
  });

  it('shows the recovery code once, wants it typed back, then turns protection on', async () => {
    const calls = open();
    await fill('setup-password', PASSWORD);
    await fill('setup-confirm', PASSWORD);
    await press('setup-continue');
    await until(() => el('recovery-code') !== null, 'the recovery step');
    const code = el('recovery-code')!.textContent!;
    expect(await hasVault()).toBe(false);

    await fill('recovery-confirm', 'ABCDE-FGHJK-LMNPQ-RSTUV');
    await press('recovery-finish', () =>
      expect(el('vault-error')?.textContent).toBe('That does not match the code above.'),
    );
    expect(await hasVault()).toBe(false);

    await fill('recovery-confirm', ` ${code.replaceAll('-', ' ').toLowerCase()} `);
    await press('recovery-finish');
    await until(() => el('setup-done') !== null, 'the done step');
    expect(text()).not.toContain(code);
    expect(await hasVault()).toBe(true);
    expect(await isUnlocked()).toBe(true);
    expect(JSON.stringify(host.data)).not.toContain(ACCOUNTS[0].secret);
    await lockVault();
    await unlockWithRecoveryCode(code);
    expect(await listAccounts()).toHaveLength(2);

    await press('setup-done', () => expect(calls).toEqual({ closed: 1, enabled: 1 }));
  });

  it('closing before Finish writes nothing', async () => {
    const calls = open();
    await fill('setup-password', PASSWORD);
    await fill('setup-confirm', PASSWORD);
    await press('setup-continue');
    await until(() => el('recovery-code') !== null, 'the recovery step');
    act(() => render(null, root));
    expect(await hasVault()).toBe(false);
    expect(host.local()[ACCOUNTS_KEY]).toEqual(ACCOUNTS);
    expect(calls.enabled).toBe(0);
  });

  it('"Every time" stores 0 at once, and Lock now locks before closing', async () => {
    const calls = open();
    await fill('setup-password', PASSWORD);
    await fill('setup-confirm', PASSWORD);
    await press('setup-continue');
    await until(() => el('recovery-code') !== null, 'the recovery step');
    await fill('recovery-confirm', el('recovery-code')!.textContent!);
    await press('recovery-finish');
    await until(() => el('setup-done') !== null, 'the done step');
    expect(el('autolock-15')!.getAttribute('aria-pressed')).toBe('true');
    await press('autolock-0', () => expect(el('autolock-0')!.getAttribute('aria-pressed')).toBe('true'));
    await until(() => host.local()[AUTO_LOCK_KEY] === 0, 'the stored lock time');
    await press('setup-lock-now');
    await until(() => calls.closed === 1, 'the dialog to close');
    expect(calls.enabled).toBe(1);
    expect(await peekMasterKey()).toBeNull();
  });
});

describe('the unlock screen', () => {
  let recoveryCode: string;
  let recovered: number;
  beforeEach(async () => {
    recoveryCode = await turnOn();
    await lockVault();
    recovered = 0;
    act(() =>
      render(
        <VaultUnlockScreen
          language="en"
          onUnlock={async (password) => void (await unlockWithPassword(password))}
          onRecovered={() => recovered++}
        />,
        root,
      ),
    );
  });

  it('says "Wrong password" and clears the field; the right one unlocks', async () => {
    expect(el<HTMLButtonElement>('unlock-button')!.disabled).toBe(true);
    await fill('unlock-password', 'not it at all');
    await press('unlock-button');
    await until(() => el('vault-error') !== null, 'the error');
    expect(el('vault-error')!.textContent).toBe('Wrong password');
    expect(el<HTMLInputElement>('unlock-password')!.value).toBe('');
    expect(await isUnlocked()).toBe(false);

    await fill('unlock-password', PASSWORD);
    await act(
      async () =>
        void el('unlock-password')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })),
    );
    await until(() => !el<HTMLButtonElement>('unlock-button')!.disabled, 'the unlock to end');
    expect(el('vault-error')).toBeNull();
    expect(await isUnlocked()).toBe(true);
  });

  it('refuses a 7-character new password before trying the code', async () => {
    await press('unlock-forgot', () => expect(el('recover-code')).not.toBeNull());
    // A wrong code as well: trying it would say so instead.
    await fill('recover-code', 'AAAAA-AAAAA-AAAAA-AAAAA');
    await fill('recover-password', 'seven77');
    await press('recover-submit', () => expect(el('vault-error')?.textContent).toBe('Use at least 8 characters'));
  });

  it('a wrong recovery code is not correct', async () => {
    await press('unlock-forgot', () => expect(el('recover-code')).not.toBeNull());
    await fill('recover-code', 'AAAAA-AAAAA-AAAAA-AAAAA');
    await fill('recover-password', 'a new password 2');
    await press('recover-submit');
    await until(() => el('vault-error') !== null, 'the error');
    expect(el('vault-error')!.textContent).toBe('That recovery code is not correct.');
    expect(await verifyPassword(PASSWORD)).toBeInstanceOf(Uint8Array);
  });

  it('the recovery code sets a new password and shows a new code, typed back in any form', async () => {
    await press('unlock-forgot', () => expect(el('recover-code')).not.toBeNull());
    await fill('recover-code', recoveryCode.toLowerCase());
    await fill('recover-password', 'a new password 2');
    await press('recover-submit');
    await until(() => el('vault-rotated') !== null, 'the new code');
    const fresh = el('recovery-code')!.textContent!;
    expect(normalizeRecoveryCode(fresh)).not.toBe(normalizeRecoveryCode(recoveryCode));
    const finish = () => el<HTMLButtonElement>('recovery-finish')!;
    expect(finish().disabled).toBe(true);
    // Nothing changes before Finish.
    expect(await verifyPassword(PASSWORD)).toBeInstanceOf(Uint8Array);

    for (const typed of [fresh.toLowerCase(), fresh.replaceAll('-', ' '), fresh.replaceAll('-', '')]) {
      await fill('recovery-confirm', typed);
      expect(finish().disabled).toBe(false);
    }
    await fill('recovery-confirm', fresh.slice(1));
    expect(finish().disabled).toBe(true);
    await fill('recovery-confirm', fresh);
    await press('recovery-finish');
    await until(() => recovered === 1, 'onRecovered');
    expect(await isUnlocked()).toBe(true);
    await expect(verifyPassword(PASSWORD)).rejects.toMatchObject({ name: 'WrongPasswordError' });
    expect(await verifyPassword('a new password 2')).toBeInstanceOf(Uint8Array);
    await expect(unlockWithRecoveryCode(recoveryCode)).rejects.toMatchObject({ name: 'WrongPasswordError' });
    expect(await unlockWithRecoveryCode(fresh)).toBeInstanceOf(Uint8Array);
  });
});

describe('the Security settings', () => {
  let changed: number;
  const show = (enabled: boolean) => {
    changed = 0;
    act(() =>
      render(
        <VaultSettingsSection
          language="en"
          enabled={enabled}
          autoLockMinutes={15}
          onEnableClick={() => {}}
          onChanged={() => changed++}
          onLock={() => {}}
          onAutoLockChange={() => {}}
        />,
        root,
      ),
    );
  };

  it('offers only to turn on while off', () => {
    show(false);
    expect(el('vault-enable')).not.toBeNull();
    expect(el('vault-lock-now')).toBeNull();
    expect(el('vault-disable')).toBeNull();
    expect(text()).toContain('Off — anyone who can use this computer can read your codes.');
  });

  it.each([
    ['a wrong current password', 'not the password', 'a new password 2', 'Wrong password'],
    ['a short new one', PASSWORD, 'short', 'Use at least 8 characters'],
  ])('refuses %s', async (_what, current, next, message) => {
    await turnOn();
    show(true);
    await press('vault-change-open', () => expect(el('vault-current')).not.toBeNull());
    await fill('vault-current', current);
    await fill('vault-new', next);
    await press('vault-change-submit');
    await until(() => el('vault-message') !== null, 'the message');
    expect(el('vault-message')!.textContent).toBe(message);
    expect(changed).toBe(0);
    expect(await verifyPassword(PASSWORD)).toBeInstanceOf(Uint8Array);
  });

  it('changes the password', async () => {
    await turnOn();
    show(true);
    await press('vault-change-open', () => expect(el('vault-current')).not.toBeNull());
    await fill('vault-current', PASSWORD);
    await fill('vault-new', 'a new password 2');
    await press('vault-change-submit');
    await until(() => changed === 1, 'onChanged');
    expect(el('vault-change-form')).toBeNull();
    expect(feedbackState().toasts.map((t) => [t.kind, t.message])).toContainEqual(['success', 'Saved']);
    expect(await verifyPassword('a new password 2')).toBeInstanceOf(Uint8Array);
    await expect(verifyPassword(PASSWORD)).rejects.toMatchObject({ name: 'WrongPasswordError' });
  });

  const answerDialogs = async (...answers: Array<boolean | string>) => {
    for (const answer of answers) {
      await until(() => feedbackState().dialog !== null, 'a dialog');
      await act(async () => feedbackState().dialog!.resolve(answer));
    }
  };

  it('turning off with a wrong password says so and keeps the vault', async () => {
    await turnOn();
    show(true);
    await press('vault-disable', asked);
    await answerDialogs(true, 'not the password');
    await until(() => el('vault-message') !== null, 'the message');
    expect(el('vault-message')!.textContent).toBe('Wrong password');
    expect(await hasVault()).toBe(true);
    expect(changed).toBe(0);
  });

  it('turning off after both dialogs writes the accounts back in the clear and locks', async () => {
    await turnOn();
    show(true);
    await press('vault-disable', asked);
    const [confirm] = [feedbackState().dialog!];
    expect([confirm.title, confirm.body, confirm.danger]).toEqual([
      'Turn off password',
      expect.stringContaining('without a password'),
      true,
    ]);
    await answerDialogs(true, PASSWORD);
    await until(() => changed === 1, 'onChanged');
    expect(await readVaultMeta()).toBeNull();
    expect(host.local()[ACCOUNTS_KEY]).toEqual(ACCOUNTS);
    expect(await peekMasterKey()).toBeNull();
  });

  it('a declined confirmation asks for no password', async () => {
    await turnOn();
    show(true);
    await press('vault-disable', asked);
    await answerDialogs(false);
    expect(feedbackState().dialog).toBeNull();
    expect(await hasVault()).toBe(true);
    // Asked again from the start: the declined turning off ended there.
    await press('vault-disable', asked);
    expect(feedbackState().dialog).toMatchObject({ title: 'Turn off password' });
  });
});

describe('the passkey rows', () => {
  const ceremonies: string[] = [];
  const PRF = Uint8Array.from({ length: 32 }, (_, i) => i);

  // What the host says of the device key.
  let deviceUsable = true;
  let statusAnswers = 0;

  beforeEach(async () => {
    ceremonies.length = 0;
    deviceUsable = true;
    window.__velotide_ipc = {
      invoke: async (cmd: string) => {
        if (cmd !== 'device_status') return null;
        statusAnswers++;
        return { secureEnclave: deviceUsable, biometry: 'none', hasKey: false };
      },
      listen: async () => async () => null,
    } as unknown as typeof window.__velotide_ipc;
    // The desktop refuses the popup window; the tab becomes the ceremony.
    installExtras({ passkeyCeremony: (mode) => void ceremonies.push(mode), scanner: () => {} });
    await turnOn();
  });
  afterEach(() => {
    delete window.__velotide_ipc;
  });

  const link = async () => {
    const masterKey = await peekMasterKey();
    await enablePasskey(masterKey!, 'macos-secure-enclave', '', PRF, 'Touch ID on this Mac');
  };

  const showUnlock = () =>
    act(() => render(<VaultUnlockScreen language="en" onUnlock={async () => {}} onRecovered={() => {}} />, root));

  it('the unlock screen offers the passkey only when a slot exists, and opens its page in unlock mode', async () => {
    await lockVault();
    const reads = metaReads();
    showUnlock();
    // The slot was read and found empty.
    await eventually(() => expect(metaReads()).toBeGreaterThan(reads));
    expect(el('unlock-passkey')).toBeNull();
    act(() => render(null, root));

    await unlockWithPassword(PASSWORD);
    await link();
    await lockVault();
    showUnlock();
    await until(() => el('unlock-passkey') !== null, 'the passkey button');
    expect(el('unlock-passkey')!.textContent).toBe('Unlock with a passkey');
    expect(el('unlock-passkey')!.querySelector('svg')).not.toBeNull();
    await press('unlock-passkey');
    expect(ceremonies).toEqual(['unlock']);
  });

  it('without passkey support neither the button nor the settings row shows', async () => {
    await link();
    const g = globalThis as { PublicKeyCredential?: unknown };
    const saved = g.PublicKeyCredential;
    delete g.PublicKeyCredential;
    try {
      await lockVault();
      // Without passkeys neither screen asks anything: what act drew is all there is.
      const reads = host.reads.length;
      showUnlock();
      expect(el('unlock-passkey')).toBeNull();
      act(() => render(null, root));
      act(() =>
        render(
          <VaultSettingsSection
            language="en"
            enabled
            autoLockMinutes={15}
            onEnableClick={() => {}}
            onChanged={() => {}}
            onLock={() => {}}
            onAutoLockChange={() => {}}
          />,
          root,
        ),
      );
      expect(host.reads.length).toBe(reads);
      expect(el('vault-passkey-add')).toBeNull();
      expect(el('vault-passkey-remove')).toBeNull();
    } finally {
      g.PublicKeyCredential = saved;
    }
  });

  describe('in the settings', () => {
    let changed: number;
    let storageListener: ((changes: Record<string, unknown>, area: string) => void) | null;
    const show = () => {
      changed = 0;
      const events = (
        globalThis as unknown as { chrome: { storage: { onChanged: { addListener: (l: never) => void } } } }
      ).chrome.storage.onChanged;
      const add = events.addListener.bind(events);
      storageListener = null;
      events.addListener = (l: never) => {
        storageListener = l;
        add(l);
      };
      act(() =>
        render(
          <VaultSettingsSection
            language="en"
            enabled
            autoLockMinutes={15}
            onEnableClick={() => {}}
            onChanged={() => changed++}
            onLock={() => {}}
            onAutoLockChange={() => {}}
          />,
          root,
        ),
      );
    };
    // A cancel or a no ends the action as soon as the answer is taken.
    const answer = async (value: boolean | string | null, outcome?: () => unknown) => {
      await until(() => feedbackState().dialog !== null, 'a dialog');
      const dialog = feedbackState().dialog!;
      await act(async () => dialog.resolve(value));
      if (outcome) await eventually(outcome);
    };
    const toasts = () => feedbackState().toasts.map((t) => [t.kind, t.message]);

    it('without a slot: the hint and the add button; adding asks for the password, stages the key and opens the page', async () => {
      show();
      await until(() => el('vault-passkey-add') !== null, 'the add button');
      expect(text()).toContain('Unlock with a passkey instead of typing your password.');
      await press('vault-passkey-add', asked);
      expect(feedbackState().dialog).toMatchObject({ title: 'Add a passkey', password: true });
      await answer(PASSWORD, () => expect(ceremonies).toEqual(['register']));
      expect(await takeStagedMasterKey('register')).toEqual(await peekMasterKey());
    });

    it.each([
      ['a wrong password', 'not the password', [['error', 'Wrong password']]],
      ['a cancelled prompt', null, []],
    ])('adding with %s stages nothing and opens nothing', async (_what, typed, shown) => {
      show();
      await until(() => el('vault-passkey-add') !== null, 'the add button');
      await press('vault-passkey-add', asked);
      await answer(typed, () => expect(toasts()).toEqual(shown));
      expect(ceremonies).toEqual([]);
      expect(await takeStagedMasterKey('register')).toBeNull();
    });

    it('with a slot: its label and the remove button; removing asks, drops the slot and reports', async () => {
      await link();
      show();
      await until(() => el('vault-passkey-remove') !== null, 'the remove button');
      // Named by the row's title in the reader's language (this table has no desktop wording), not by the stored English label.
      expect(text()).toContain('On · Passkey');
      expect(text()).not.toContain('this Mac');
      await press('vault-passkey-remove', asked);
      expect(feedbackState().dialog).toMatchObject({ kind: 'confirm', title: 'Remove the passkey', danger: true });
      await answer(true);
      await until(() => changed === 1, 'onChanged');
      expect(await readPasskey()).toBeNull();
      expect(toasts()).toContainEqual(['success', 'Saved']);
      expect(el('vault-passkey-add')).not.toBeNull();
    });

    it('where the device key cannot work, offers no row to turn it on, yet a slot can still be turned off', async () => {
      deviceUsable = false;
      statusAnswers = 0;
      const reads = metaReads();
      show();
      // The device said it cannot, and the slot was read and found empty.
      await eventually(() => {
        expect(statusAnswers).toBe(1);
        expect(metaReads()).toBeGreaterThan(reads);
      });
      expect(el('vault-passkey-add')).toBeNull();
      expect(text()).not.toContain('Unlock with a passkey instead of typing your password.');
      act(() => render(null, root));
      await link();
      show();
      await until(() => el('vault-passkey-remove') !== null, 'the remove button');
    });

    it('a declined removal keeps the slot', async () => {
      await link();
      show();
      await until(() => el('vault-passkey-remove') !== null, 'the remove button');
      await press('vault-passkey-remove', asked);
      await answer(false);
      expect(await readPasskey()).not.toBeNull();
      expect(changed).toBe(0);
    });

    it('reads the slot again when the vault metadata changes elsewhere', async () => {
      show();
      await until(() => el('vault-passkey-add') !== null, 'the add button');
      await link();
      await act(async () => storageListener!({ vault_meta: { newValue: await readVaultMeta() } }, 'local'));
      await until(() => el('vault-passkey-remove') !== null, 'the remove button');
      await removePasskey();
      // A read would be asked for as the change is handled, inside act.
      const reads = metaReads();
      await act(async () => storageListener!({ other: {} }, 'local'));
      expect(metaReads()).toBe(reads);
      expect(el('vault-passkey-remove')).not.toBeNull();
      await act(async () => storageListener!({ vault_meta: { newValue: await readVaultMeta() } }, 'local'));
      await until(() => el('vault-passkey-add') !== null, 'the add button');
    });
  });
});
