// The recovery code shown once, saved or written down, then typed back.
import { Download } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { normalizeRecoveryCode } from '../crypto';
import type { Translate } from '../../i18n';
import { buttonClasses, inputClass } from '../../ui/styles';
import { downloadRecoveryCode } from './recovery-file';

export const matchesCode = (typed: string, code: string) =>
  normalizeRecoveryCode(typed) === normalizeRecoveryCode(code);

export function RecoveryCodeBox({ code, language, t }: { code: string; language: string; t: Translate }) {
  return (
    <>
      <div
        class="rounded-lg border border-gray-200 bg-gray-50 px-3 py-3 text-center font-mono text-base font-semibold tracking-wider select-all dark:border-dark-700 dark:bg-dark-800"
        data-testid="recovery-code"
      >
        {code}
      </div>
      <button
        type="button"
        class={buttonClasses.secondary}
        onClick={() => downloadRecoveryCode(language, code)}
        data-testid="recovery-download"
      >
        <Download size={15} aria-hidden="true" />
        {t('vault.recovery.download')}
      </button>
    </>
  );
}

export function ConfirmCodeField({
  value,
  onInput,
  onEnter,
  t,
}: {
  value: string;
  onInput: (value: string) => void;
  onEnter: () => void;
  t: Translate;
}) {
  const [id] = useState(() => `recovery-confirm-${Math.random().toString(36).slice(2)}`);
  return (
    <div>
      <label for={id} class="mb-1 block text-sm font-medium">
        {t('vault.recovery.confirm')}
      </label>
      <input
        id={id}
        class={`${inputClass} font-mono`}
        value={value}
        spellcheck={false}
        autoComplete="off"
        data-testid="recovery-confirm"
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onEnter();
          }
        }}
      />
    </div>
  );
}
