import { Eye, EyeOff } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { translator } from '../i18n';
import { buttonClasses, iconButtonClass, inputClass } from '../ui/styles';
import { GroupCombobox, ScreenHeader } from '../ui/widgets';
import { editFieldsOf, editOutcome, isRepairMode, type EditFields } from './edit-form';
import type { AccountRecord } from './records';

export interface EditAccountDialogProps {
  account: AccountRecord;
  onClose: () => void;
  /** A thrown error keeps the sheet open. */
  onSave: (id: string, patch: Partial<AccountRecord>) => Promise<void>;
  language: string;
  groups: string[];
  accounts: readonly AccountRecord[];
}

const INVALID = 'border-red-400 ring-2 ring-red-400/30';

function Field({
  id,
  label,
  children,
  below,
}: {
  id: string;
  label: string;
  children: ComponentChildren;
  below?: ComponentChildren;
}) {
  return (
    <div>
      <label for={id} class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
        {label}
      </label>
      {children}
      {below}
    </div>
  );
}

export function EditAccountDialog({ account, onClose, onSave, language, groups, accounts }: EditAccountDialogProps) {
  const t = translator(language);
  const [fields, setFields] = useState<EditFields>(() => editFieldsOf(account));
  const [error, setError] = useState<{ field: 'name' | 'secret'; key: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [shown, setShown] = useState(false);
  const repair = isRepairMode(account);

  const update = (patch: Partial<EditFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    const field = Object.keys(patch)[0];
    if (error?.field === field) setError(null);
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (saving) return;
    const outcome = editOutcome(account, fields, accounts);
    if ('error' in outcome) return setError(outcome.error);
    setError(null);
    if (Object.keys(outcome.patch).length === 0) return onClose();
    setSaving(true);
    try {
      await onSave(account.id, outcome.patch);
      onClose();
    } catch {
      // The screen has said what went wrong; the sheet stays for another try.
    } finally {
      setSaving(false);
    }
  };

  const errorLine = (field: 'name' | 'secret') =>
    error?.field === field ? (
      <p class="mt-1 text-xs text-red-600 dark:text-red-400" role="alert" data-testid={`edit-${field}-error`}>
        {t(error.key)}
      </p>
    ) : null;

  return (
    <div
      class="fixed inset-0 z-50 flex flex-col bg-white dark:bg-dark-900"
      role="dialog"
      aria-modal="true"
      aria-label={t('edit.title')}
      data-testid="edit-dialog"
    >
      <ScreenHeader title={t('edit.title')} back={t('common.back')} onBack={onClose} />
      <form class="min-h-0 flex-1 space-y-4 overflow-y-auto px-4 pt-4 pb-6" onSubmit={(e) => void submit(e)} noValidate>
        <Field id="edit-name" label={t('addAccount.accountName')} below={errorLine('name')}>
          <input
            id="edit-name"
            class={`${inputClass} ${error?.field === 'name' ? INVALID : ''}`}
            aria-invalid={error?.field === 'name' || undefined}
            value={fields.name}
            autocomplete="off"
            onInput={(e) => update({ name: e.currentTarget.value })}
            data-testid="edit-name"
          />
        </Field>
        <Field id="edit-issuer" label={t('addAccount.issuer')}>
          <input
            id="edit-issuer"
            class={inputClass}
            value={fields.issuer}
            autocomplete="off"
            onInput={(e) => update({ issuer: e.currentTarget.value })}
            data-testid="edit-issuer"
          />
        </Field>
        <Field
          id="edit-secret"
          label={t('addAccount.secretKey')}
          below={
            repair &&
            (errorLine('secret') ?? (
              <p class="mt-1 text-xs text-gray-500 dark:text-gray-400" data-testid="edit-secret-hint">
                {t('edit.secretHint')}
              </p>
            ))
          }
        >
          {repair ? (
            <input
              id="edit-secret"
              class={`${inputClass} font-mono ${error?.field === 'secret' ? INVALID : ''}`}
              aria-invalid={error?.field === 'secret' || undefined}
              value={fields.secret}
              autocomplete="off"
              spellcheck={false}
              autocapitalize="off"
              dir="ltr"
              onInput={(e) => update({ secret: e.currentTarget.value })}
              data-testid="edit-secret"
            />
          ) : (
            <div class="flex items-center gap-1">
              <input
                id="edit-secret"
                class={`${inputClass} font-mono text-gray-500 dark:text-gray-400`}
                readOnly
                dir="ltr"
                value={shown ? account.secret : '•'.repeat([...account.secret].length)}
                data-testid="edit-secret"
              />
              <button
                type="button"
                class={iconButtonClass}
                aria-label={t('a11y.showKey')}
                title={t('a11y.showKey')}
                aria-pressed={shown}
                onClick={() => setShown((s) => !s)}
                data-testid="edit-show-secret"
              >
                {shown ? <EyeOff size={16} /> : <Eye size={16} />}
              </button>
            </div>
          )}
        </Field>
        <GroupCombobox
          value={fields.group}
          onChange={(group) => update({ group })}
          groups={groups}
          language={language}
          inputId="edit-group"
        />
        <button type="submit" class={`${buttonClasses.primary} w-full`} disabled={saving} data-testid="edit-save">
          {t('edit.save')}
        </button>
      </form>
    </div>
  );
}
