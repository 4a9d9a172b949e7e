// The locked main screen: the password, or the recovery code with a new
// password, after which the new recovery code is shown and typed back.
import { Fingerprint, Lock } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { translator } from '../../i18n';
import { buttonClasses, inputClass } from '../../ui/styles';
import { MIN_PASSWORD_LENGTH } from '../crypto';
import { readPasskey, recoverWithCode, type PreparedRecovery } from '../vault';
import { ErrorLine, isWrongPassword, messageOf, PasswordField } from './fields';
import { ConfirmCodeField, matchesCode, RecoveryCodeBox } from './NewRecoveryCode';
import { isWebAuthnAvailable, openPasskeyWindow } from './passkey';

export interface VaultUnlockScreenProps {
  language: string;
  onUnlock: (password: string) => Promise<void>;
  onRecovered: () => void;
}

type Mode = 'password' | 'recovery' | 'rotated';

export function VaultUnlockScreen({ language, onUnlock, onRecovered }: VaultUnlockScreenProps) {
  const t = translator(language);
  const [mode, setMode] = useState<Mode>('password');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [typed, setTyped] = useState('');
  const [prepared, setPrepared] = useState<PreparedRecovery | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasPasskey, setHasPasskey] = useState(false);

  useEffect(() => {
    if (!isWebAuthnAvailable()) return;
    let current = true;
    void readPasskey().then(
      (slot) => current && setHasPasskey(slot !== null),
      (failure) => console.error('Could not read the passkey slot:', failure),
    );
    return () => {
      current = false;
    };
  }, []);

  const toPassword = () => {
    setPrepared(null);
    setTyped('');
    setError(null);
    setMode('password');
  };

  const unlock = async () => {
    if (busy || password === '') return;
    setBusy(true);
    setError(null);
    try {
      await onUnlock(password);
    } catch {
      setError(t('vault.lock.wrong'));
      setPassword('');
    } finally {
      setBusy(false);
    }
  };

  const submit = async () => {
    if (busy || code === '' || newPassword === '') return;
    setPrepared(null);
    if ([...newPassword].length < MIN_PASSWORD_LENGTH) {
      setError(t('vault.setup.tooShort'));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      setPrepared(await recoverWithCode(code, newPassword));
      setTyped('');
      setMode('rotated');
    } catch (failure) {
      if (isWrongPassword(failure)) setError(t('vault.recover.invalid'));
      else {
        console.error('Recovery failed:', failure);
        setError(messageOf(failure));
      }
    } finally {
      setBusy(false);
    }
  };

  const finish = async () => {
    if (busy || !prepared || !matchesCode(typed, prepared.recoveryCode)) return;
    setBusy(true);
    setError(null);
    try {
      await prepared.commit();
      onRecovered();
    } catch (failure) {
      console.error('Failed to save the recovered password:', failure);
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  if (mode === 'rotated' && prepared) {
    return (
      <div class="mx-auto flex w-full max-w-sm flex-col gap-3 px-5 py-6" data-testid="vault-rotated">
        <h2 class="text-base font-semibold">{t('vault.recovery.title')}</h2>
        <p class="text-sm text-gray-600 dark:text-gray-300">{t('vault.recover.rotated')}</p>
        {prepared.removesPasskey && (
          <p class="text-sm text-amber-700 dark:text-amber-300">{t('vault.recover.passkeyRemoved')}</p>
        )}
        <RecoveryCodeBox code={prepared.recoveryCode} language={language} t={t} />
        <ConfirmCodeField value={typed} onInput={setTyped} onEnter={() => void finish()} t={t} />
        <ErrorLine text={error} />
        <button
          type="button"
          class={buttonClasses.primary}
          disabled={busy || !matchesCode(typed, prepared.recoveryCode)}
          onClick={() => void finish()}
          data-testid="recovery-finish"
        >
          {t('vault.recovery.finish')}
        </button>
        {error && (
          <button type="button" class={`${buttonClasses.link} self-center`} onClick={toPassword}>
            {t('vault.recover.back')}
          </button>
        )}
      </div>
    );
  }

  if (mode === 'recovery') {
    return (
      <div class="mx-auto flex w-full max-w-sm flex-col gap-3 px-5 py-6" data-testid="vault-recover">
        <h2 class="text-base font-semibold">{t('vault.recover.title')}</h2>
        <p class="text-sm text-gray-600 dark:text-gray-300">{t('vault.recover.text')}</p>
        <input
          class={`${inputClass} font-mono`}
          aria-label={t('vault.recover.placeholder')}
          placeholder={t('vault.recover.placeholder')}
          value={code}
          spellcheck={false}
          autoComplete="off"
          autoFocus
          data-testid="recover-code"
          onInput={(e) => setCode((e.currentTarget as HTMLInputElement).value)}
        />
        <PasswordField
          id="vault-recover-password"
          label={t('vault.recover.newPassword')}
          value={newPassword}
          onInput={setNewPassword}
          onEnter={() => void submit()}
          t={t}
          testId="recover-password"
        />
        <ErrorLine text={error} />
        <button
          type="button"
          class={buttonClasses.primary}
          disabled={busy || code === '' || newPassword === ''}
          onClick={() => void submit()}
          data-testid="recover-submit"
        >
          {t('vault.recover.submit')}
        </button>
        <button type="button" class={`${buttonClasses.link} self-center`} onClick={toPassword}>
          {t('vault.recover.back')}
        </button>
      </div>
    );
  }

  return (
    <div
      class="mx-auto flex w-full max-w-sm flex-col items-center gap-3 px-5 py-8 text-center"
      data-testid="vault-unlock"
    >
      <span class="inline-flex h-12 w-12 items-center justify-center rounded-full bg-accent-50 text-accent-600 dark:bg-dark-800 dark:text-accent-300">
        <Lock size={22} aria-hidden="true" />
      </span>
      <h2 class="text-base font-semibold">{t('vault.lock.title')}</h2>
      <p class="text-sm text-gray-600 dark:text-gray-300">{t('vault.lock.subtitle')}</p>
      <div class="w-full text-start">
        <PasswordField
          id="vault-unlock-password"
          label={t('vault.lock.password')}
          value={password}
          onInput={setPassword}
          onEnter={() => void unlock()}
          t={t}
          autoFocus
          testId="unlock-password"
        />
      </div>
      <ErrorLine text={error} />
      <button
        type="button"
        class={`${buttonClasses.primary} w-full`}
        disabled={busy || password === ''}
        onClick={() => void unlock()}
        data-testid="unlock-button"
      >
        {t('vault.lock.unlock')}
      </button>
      {hasPasskey && (
        <button
          type="button"
          class={`${buttonClasses.secondary} w-full`}
          onClick={() =>
            void openPasskeyWindow('unlock').catch((failure) =>
              console.error('Could not open the passkey window:', failure),
            )
          }
          data-testid="unlock-passkey"
        >
          <Fingerprint size={16} aria-hidden="true" />
          {t('vault.passkey.unlockButton')}
        </button>
      )}
      <button
        type="button"
        class={buttonClasses.link}
        onClick={() => {
          setError(null);
          setMode('recovery');
        }}
        data-testid="unlock-forgot"
      >
        {t('vault.lock.forgot')}
      </button>
    </div>
  );
}
