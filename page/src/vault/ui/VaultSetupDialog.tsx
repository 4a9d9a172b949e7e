// Turning password protection on: the password, the recovery code shown once
// and typed back, then when to lock again. Nothing is written before Finish.
import { Check, ShieldCheck, TriangleAlert } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { translator, type Translate } from '../../i18n';
import { useEscape, useRestoreFocus } from '../../ui/escape';
import { buttonClasses } from '../../ui/styles';
import { MIN_PASSWORD_LENGTH, passwordStrength, type PasswordStrength } from '../crypto';
import { enableVault, type PreparedVault } from '../protection';
import { AUTO_LOCK_CHOICES, DEFAULT_AUTO_LOCK_MINUTES, lockVault, setAutoLockMinutes } from '../session';
import { ErrorLine, messageOf, PasswordField } from './fields';
import { ConfirmCodeField, matchesCode, RecoveryCodeBox } from './NewRecoveryCode';

export const STRENGTH_BAR: Record<PasswordStrength, { width: string; colour: string }> = {
  weak: { width: '25%', colour: 'bg-red-500' },
  fair: { width: '50%', colour: 'bg-orange-500' },
  good: { width: '75%', colour: 'bg-yellow-400' },
  strong: { width: '100%', colour: 'bg-green-500' },
};

export function autoLockLabel(t: Translate, minutes: number): string {
  if (minutes === 0) return t('vault.settings.autoLockEveryOpen');
  if (minutes === -1) return t('vault.settings.autoLockBrowser');
  return t('vault.settings.autoLockMins', minutes);
}

/** The error key of the password step, or null when it may go on. */
export function setupPasswordError(password: string, confirm: string): string | null {
  if ([...password].length < MIN_PASSWORD_LENGTH) return 'vault.setup.tooShort';
  if (password !== confirm) return 'vault.setup.mismatch';
  return null;
}

export interface VaultSetupDialogProps {
  language: string;
  onClose: () => void;
  onEnabled: () => void;
}

type Step = 'password' | 'recovery' | 'done';

export function VaultSetupDialog({ language, onClose, onEnabled }: VaultSetupDialogProps) {
  const t = translator(language);
  const [step, setStep] = useState<Step>('password');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [prepared, setPrepared] = useState<PreparedVault | null>(null);
  const [typed, setTyped] = useState('');
  const [minutes, setMinutes] = useState(DEFAULT_AUTO_LOCK_MINUTES);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useRestoreFocus();
  useEscape(() => !busy && onClose(), step === 'password');
  // An error speaks of what was typed: it goes once that changes.
  const editing = (set: (value: string) => void) => (value: string) => {
    set(value);
    setError(null);
  };

  const proceed = async () => {
    if (busy || password === '' || confirm === '') return;
    const wrong = setupPasswordError(password, confirm);
    if (wrong) {
      setError(t(wrong));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      setPrepared(await enableVault(password));
      setStep('recovery');
    } catch (failure) {
      console.error('Failed to prepare vault:', failure);
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  const finish = async () => {
    if (busy || !prepared || typed === '') return;
    if (!matchesCode(typed, prepared.recoveryCode)) {
      setError(t('vault.recovery.mismatch'));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await prepared.commit();
      setStep('done');
    } catch (failure) {
      console.error('Failed to enable vault:', failure);
      setError(messageOf(failure));
    } finally {
      setBusy(false);
    }
  };

  const choose = (value: number) => {
    setMinutes(value);
    void setAutoLockMinutes(value).catch((failure) => console.error('Could not save the lock time:', failure));
  };

  const leave = (lockFirst: boolean) => {
    const done = () => {
      onEnabled();
      onClose();
    };
    if (lockFirst) void lockVault().finally(done);
    else done();
  };

  const strength = password ? passwordStrength(password) : null;
  return (
    <div
      class="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-3 backdrop-blur-sm"
      data-testid="vault-setup"
    >
      <div
        role="dialog"
        aria-modal="true"
        class="flex max-h-full w-full max-w-sm flex-col gap-3 overflow-y-auto rounded-2xl bg-white p-5 shadow-xl dark:bg-dark-900"
      >
        {step === 'password' && (
          <>
            <div class="flex items-center gap-2">
              <ShieldCheck size={22} class="text-accent-600 dark:text-accent-300" aria-hidden="true" />
              <h2 class="text-base font-semibold">{t('vault.setup.title')}</h2>
            </div>
            <ul class="flex flex-col gap-1.5 text-sm text-gray-600 dark:text-gray-300">
              {['vault.setup.why1', 'vault.setup.why2', 'vault.setup.why3'].map((key) => (
                <li key={key} class="flex gap-2">
                  <Check size={15} class="mt-0.5 shrink-0 text-green-600" aria-hidden="true" />
                  {t(key)}
                </li>
              ))}
            </ul>
            <PasswordField
              id="vault-setup-password"
              label={t('vault.setup.password')}
              value={password}
              onInput={editing(setPassword)}
              t={t}
              autoFocus
              testId="setup-password"
            />
            {strength && (
              <div data-testid="strength" data-level={strength}>
                <div class="h-1.5 w-full rounded-full bg-gray-200 dark:bg-dark-700">
                  <div
                    class={`h-1.5 rounded-full ${STRENGTH_BAR[strength].colour}`}
                    style={{ width: STRENGTH_BAR[strength].width }}
                  />
                </div>
                <p class="mt-1 text-xs text-gray-500">{t(`vault.strength.${strength}`)}</p>
              </div>
            )}
            <PasswordField
              id="vault-setup-confirm"
              label={t('vault.setup.confirm')}
              value={confirm}
              onInput={editing(setConfirm)}
              onEnter={() => void proceed()}
              t={t}
              testId="setup-confirm"
            />
            <p class="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200">
              {t('vault.setup.cannotRecover')}
            </p>
            <ErrorLine text={error} />
            <div class="flex justify-end gap-2">
              <button type="button" class={buttonClasses.secondary} disabled={busy} onClick={onClose}>
                {t('common.cancel')}
              </button>
              <button
                type="button"
                class={buttonClasses.primary}
                disabled={busy || password === '' || confirm === ''}
                onClick={() => void proceed()}
                data-testid="setup-continue"
              >
                {busy ? t('vault.setup.working') : t('vault.setup.continue')}
              </button>
            </div>
          </>
        )}
        {step === 'recovery' && prepared && (
          <>
            <h2 class="text-base font-semibold">{t('vault.recovery.title')}</h2>
            <p class="text-sm text-gray-600 dark:text-gray-300">{t('vault.recovery.text')}</p>
            <RecoveryCodeBox code={prepared.recoveryCode} language={language} t={t} />
            <p class="flex gap-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-xs text-red-800 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200">
              <TriangleAlert size={14} class="mt-0.5 shrink-0" aria-hidden="true" />
              {t('vault.recovery.warning')}
            </p>
            <ConfirmCodeField value={typed} onInput={editing(setTyped)} onEnter={() => void finish()} t={t} />
            <ErrorLine text={error} />
            <button
              type="button"
              class={buttonClasses.primary}
              disabled={busy || typed === ''}
              onClick={() => void finish()}
              data-testid="recovery-finish"
            >
              {busy ? t('vault.setup.working') : t('vault.recovery.finish')}
            </button>
          </>
        )}
        {step === 'done' && (
          <>
            <div class="flex items-center gap-2">
              <ShieldCheck size={22} class="text-green-600" aria-hidden="true" />
              <h2 class="text-base font-semibold">{t('vault.done.title')}</h2>
            </div>
            <p class="text-sm text-gray-600 dark:text-gray-300">{t('vault.done.text')}</p>
            <p class="text-sm font-medium">{t('vault.done.askTitle')}</p>
            <div class="grid grid-cols-2 gap-2" role="group" aria-label={t('vault.done.askTitle')}>
              {AUTO_LOCK_CHOICES.map((value) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={value === minutes}
                  class={`rounded-lg border px-2 py-1.5 text-xs font-medium ${
                    value === minutes
                      ? 'border-accent-500 bg-accent-50 text-accent-700 dark:bg-dark-800 dark:text-accent-300'
                      : 'border-gray-200 dark:border-dark-700'
                  }`}
                  onClick={() => choose(value)}
                  data-testid={`autolock-${value}`}
                >
                  {autoLockLabel(t, value)}
                </button>
              ))}
            </div>
            <p class="text-xs text-gray-500 dark:text-gray-400">{t('vault.done.tryHint')}</p>
            <div class="flex justify-end gap-2">
              <button
                type="button"
                class={buttonClasses.secondary}
                onClick={() => leave(true)}
                data-testid="setup-lock-now"
              >
                {t('vault.settings.lockNow')}
              </button>
              <button type="button" class={buttonClasses.primary} onClick={() => leave(false)} data-testid="setup-done">
                {t('update.gotIt')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
