import { Eye, EyeOff } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { inputClass } from '../../ui/styles';
import type { Translate } from '../../i18n';

export function PasswordField({
  id,
  label,
  value,
  onInput,
  onEnter,
  t,
  autoFocus = false,
  inputRef,
  testId,
  autoComplete = 'off',
}: {
  id: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  onEnter?: () => void;
  t: Translate;
  autoFocus?: boolean;
  inputRef?: { current: HTMLInputElement | null };
  testId?: string;
  autoComplete?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div class="relative">
      <label for={id} class="sr-only">
        {label}
      </label>
      <input
        id={id}
        ref={(el) => {
          if (inputRef) inputRef.current = el;
        }}
        type={shown ? 'text' : 'password'}
        class={`${inputClass} pe-10`}
        placeholder={label}
        value={value}
        autoFocus={autoFocus}
        autoComplete={autoComplete}
        spellcheck={false}
        data-testid={testId}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && onEnter) {
            e.preventDefault();
            onEnter();
          }
        }}
      />
      <button
        type="button"
        class="absolute inset-y-0 end-0 inline-flex w-9 items-center justify-center text-gray-400 hover:text-gray-700 dark:hover:text-gray-200"
        aria-label={t('a11y.showPassword')}
        title={t('a11y.showPassword')}
        aria-pressed={shown}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff size={16} /> : <Eye size={16} />}
      </button>
    </div>
  );
}

export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" class="text-sm text-red-600 dark:text-red-400" data-testid="vault-error">
      {text}
    </p>
  );
}

export const isWrongPassword = (error: unknown) => (error as { name?: unknown } | null)?.name === 'WrongPasswordError';

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
