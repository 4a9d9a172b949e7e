// The Security card of the settings page: protection on or off, locking,
// the lock time, the passkey slot, changing the password and turning
// protection off.
import { useEffect, useState } from 'preact/hooks';
import { translator } from '../../i18n';
import { confirmDialog, promptDialog, toast } from '../../ui/feedback';
import { buttonClasses, compactInputClass } from '../../ui/styles';
import { SettingsRow, SettingsSection } from '../../ui/widgets';
import { MIN_PASSWORD_LENGTH } from '../crypto';
import { disableVault } from '../protection';
import { AUTO_LOCK_CHOICES } from '../session';
import { VAULT_META_KEY } from '../../accounts/vault-port';
import { changePassword, readPasskey, removePasskey, stageMasterKey, type PasskeyWrapper } from '../vault';
import { isWrongPassword, PasswordField } from './fields';
import { isWebAuthnAvailable, openPasskeyWindow } from './passkey';
import { autoLockLabel } from './VaultSetupDialog';
import { readDeviceStatus, TOUCH_ID_CREDENTIAL_ID } from '../slots/device';
import { browserApi } from '../../compat/browser-api';

export interface VaultSettingsSectionProps {
  language: string;
  enabled: boolean;
  autoLockMinutes: number;
  onEnableClick: () => void;
  onChanged: () => void;
  onLock: () => void;
  onAutoLockChange: (minutes: number) => void;
}

const storageEvents = () => browserApi()!.storage!.onChanged!;

export function VaultSettingsSection(props: VaultSettingsSectionProps) {
  const { language, enabled } = props;
  const t = translator(language);
  const [changing, setChanging] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const passkeys = isWebAuthnAvailable();
  const [passkey, setPasskey] = useState<PasskeyWrapper | null>(null);
  const [readRound, setReadRound] = useState(0);
  // Where the device key cannot work the row offers nothing; a slot that
  // exists can still be turned off.
  const [deviceUsable, setDeviceUsable] = useState(false);

  useEffect(() => {
    if (!enabled || !passkeys) return;
    let current = true;
    void readDeviceStatus().then((status) => current && setDeviceUsable(status.secureEnclave));
    return () => {
      current = false;
    };
  }, [enabled, passkeys]);

  useEffect(() => {
    if (!enabled || !passkeys) return;
    let current = true;
    void readPasskey().then(
      (slot) => current && setPasskey(slot),
      (failure) => console.error('Could not read the passkey slot:', failure),
    );
    const onChange = (changes: Record<string, unknown>, area: string) => {
      if (area === 'local' && VAULT_META_KEY in changes) setReadRound((n) => n + 1);
    };
    const events = storageEvents();
    events.addListener(onChange);
    return () => {
      current = false;
      events.removeListener(onChange);
    };
  }, [enabled, passkeys, readRound]);

  const addPasskey = async () => {
    const password = await promptDialog({
      title: t('vault.passkey.add'),
      body: t('vault.settings.currentPassword'),
      confirmLabel: t('common.confirm'),
      cancelLabel: t('common.cancel'),
      password: true,
    });
    if (!password) return;
    try {
      await stageMasterKey(password);
    } catch (failure) {
      if (isWrongPassword(failure)) toast('error', t('vault.lock.wrong'));
      else {
        console.error('Could not prepare the passkey registration:', failure);
        toast('error', t('settings.saveFailed'));
      }
      return;
    }
    try {
      await openPasskeyWindow('register');
    } catch (failure) {
      console.error('Could not open the passkey window:', failure);
      toast('error', t('settings.saveFailed'));
    }
  };

  const dropPasskey = async () => {
    const sure = await confirmDialog({
      title: t('vault.passkey.remove'),
      body: t('vault.passkey.hint'),
      confirmLabel: t('vault.passkey.remove'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!sure) return;
    try {
      await removePasskey();
    } catch (failure) {
      console.error('Could not remove the passkey:', failure);
      toast('error', t('settings.saveFailed'));
      setReadRound((n) => n + 1);
      return;
    }
    setPasskey(null);
    toast('success', t('vault.settings.saved'));
    props.onChanged();
  };

  const change = async () => {
    if (busy || current === '' || next === '') return;
    if ([...next].length < MIN_PASSWORD_LENGTH) {
      setMessage({ ok: false, text: t('vault.setup.tooShort') });
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      await changePassword(current, next);
      toast('success', t('vault.settings.saved'));
      setMessage({ ok: true, text: t('vault.settings.saved') });
      setCurrent('');
      setNext('');
      setChanging(false);
      props.onChanged();
    } catch {
      setMessage({ ok: false, text: t('vault.lock.wrong') });
    } finally {
      setBusy(false);
    }
  };

  const turnOff = async () => {
    if (busy) return;
    const sure = await confirmDialog({
      title: t('vault.settings.disable'),
      body: t('vault.settings.disableConfirm'),
      confirmLabel: t('vault.settings.disable'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!sure) return;
    const password = await promptDialog({
      title: t('vault.settings.disable'),
      body: t('vault.settings.currentPassword'),
      confirmLabel: t('common.confirm'),
      cancelLabel: t('common.cancel'),
      password: true,
    });
    if (!password) return;
    setBusy(true);
    setMessage(null);
    try {
      await disableVault(password);
      toast('success', t('vault.settings.saved'));
      props.onChanged();
    } catch {
      setMessage({ ok: false, text: t('vault.lock.wrong') });
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title={t('settings.sectionSecurity')}>
      <SettingsRow
        label={t('vault.settings.title')}
        tone={enabled ? 'ok' : 'neutral'}
        hint={enabled ? t('vault.settings.on') : t('vault.settings.off')}
        control={
          enabled ? (
            <button
              type="button"
              class={`${buttonClasses.secondary} px-2.5 py-1 text-xs`}
              onClick={props.onLock}
              data-testid="vault-lock-now"
            >
              {t('vault.settings.lockNow')}
            </button>
          ) : (
            <button
              type="button"
              class={`${buttonClasses.primary} px-2.5 py-1 text-xs`}
              onClick={props.onEnableClick}
              data-testid="vault-enable"
            >
              {t('vault.settings.enable')}
            </button>
          )
        }
      />
      {enabled && (
        <>
          <SettingsRow
            label={t('vault.settings.autoLock')}
            htmlFor="vault-autolock"
            control={
              <select
                id="vault-autolock"
                class={`${compactInputClass} w-auto`}
                value={String(props.autoLockMinutes)}
                onChange={(e) => props.onAutoLockChange(Number((e.currentTarget as HTMLSelectElement).value))}
                data-testid="vault-autolock"
              >
                {AUTO_LOCK_CHOICES.map((value) => (
                  <option key={value} value={String(value)}>
                    {autoLockLabel(t, value)}
                  </option>
                ))}
              </select>
            }
          />
          {passkeys && (passkey !== null || deviceUsable) && (
            <SettingsRow
              label={t('vault.passkey.title')}
              tone={passkey ? 'ok' : 'neutral'}
              hint={
                passkey
                  ? // The device slot's stored label is fixed English; name it in the reader's language.
                    t(
                      'vault.passkey.on',
                      passkey.credentialId === TOUCH_ID_CREDENTIAL_ID ? t('vault.passkey.title') : passkey.label,
                    )
                  : t('vault.passkey.hint')
              }
              control={
                passkey ? (
                  <button
                    type="button"
                    class={`${buttonClasses.secondary} px-2.5 py-1 text-xs`}
                    onClick={() => void dropPasskey()}
                    data-testid="vault-passkey-remove"
                  >
                    {t('vault.passkey.remove')}
                  </button>
                ) : (
                  <button
                    type="button"
                    class={`${buttonClasses.primary} px-2.5 py-1 text-xs`}
                    onClick={() => void addPasskey()}
                    data-testid="vault-passkey-add"
                  >
                    {t('vault.passkey.add')}
                  </button>
                )
              }
            />
          )}
          <div class="flex flex-col gap-2 px-3.5 py-3">
            <button
              type="button"
              class={`${buttonClasses.link} self-start`}
              onClick={() => setChanging((c) => !c)}
              aria-expanded={changing}
              data-testid="vault-change-open"
            >
              {t('vault.settings.changePassword')}
            </button>
            {changing && (
              <div class="flex flex-col gap-2" data-testid="vault-change-form">
                <PasswordField
                  id="vault-current"
                  label={t('vault.settings.currentPassword')}
                  value={current}
                  onInput={setCurrent}
                  t={t}
                  testId="vault-current"
                />
                <PasswordField
                  id="vault-new"
                  label={t('vault.settings.newPassword')}
                  value={next}
                  onInput={setNext}
                  onEnter={() => void change()}
                  t={t}
                  testId="vault-new"
                />
                <button
                  type="button"
                  class={`${buttonClasses.primary} self-start`}
                  disabled={busy || current === '' || next === ''}
                  onClick={() => void change()}
                  data-testid="vault-change-submit"
                >
                  {t('vault.settings.changePassword')}
                </button>
              </div>
            )}
            <button
              type="button"
              class={`${buttonClasses.danger} self-start`}
              disabled={busy}
              onClick={() => void turnOff()}
              data-testid="vault-disable"
            >
              {t('vault.settings.disable')}
            </button>
            {message && (
              <p
                class={`text-sm ${message.ok ? 'text-green-600 dark:text-green-400' : 'text-red-600 dark:text-red-400'}`}
                role="status"
                data-testid="vault-message"
              >
                {message.text}
              </p>
            )}
          </div>
        </>
      )}
    </SettingsSection>
  );
}
