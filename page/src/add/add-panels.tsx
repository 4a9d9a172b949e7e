// The add sheet's views: its form fields, the QR tab and the typed tab.
import { Camera, ChevronDown, ImageUp, LoaderCircle, Monitor } from 'lucide-preact';
import type { ComponentChildren, Ref } from 'preact';
import { useRef } from 'preact/hooks';
import type { Algorithm } from '../codes/secrets';
import { buttonClasses, inputClass, noteBoxClass } from '../ui/styles';
import { GroupCombobox } from '../ui/widgets';
import type { CodeType } from './form';
import type { useManualForm } from './use-add-account';

export type AddTab = 'manual' | 'qr';
type Translate = (key: string, ...args: unknown[]) => string;

const EXAMPLE_KEY = 'KQ4TNW7RLZ2HXG5V';
const ALGORITHMS: Algorithm[] = ['SHA1', 'SHA256', 'SHA512'];
const labelClass = 'mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300';

export function Field({ id, label, children }: { id: string; label: string; children: ComponentChildren }) {
  return (
    <div>
      <label for={id} class={labelClass}>
        {label}
      </label>
      {children}
    </div>
  );
}

export function Choice({
  id,
  label,
  value,
  options,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  options: Array<[value: string, text: string]>;
  onChange: (value: string) => void;
}) {
  return (
    <Field id={`add-account-${id}`} label={label}>
      <select
        id={`add-account-${id}`}
        class={inputClass}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        data-testid={`add-${id}`}
      >
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function Fold({
  open,
  onToggle,
  label,
  children,
  testId,
}: {
  open: boolean;
  onToggle: () => void;
  label: string;
  children: ComponentChildren;
  testId: string;
}) {
  return (
    <div>
      <button
        type="button"
        class="flex items-center gap-1 text-sm font-medium text-gray-600 hover:text-gray-900 dark:text-gray-300 dark:hover:text-gray-50"
        aria-expanded={open}
        onClick={onToggle}
        data-testid={`${testId}-toggle`}
      >
        <ChevronDown
          size={15}
          class={`transition-transform ${open ? '' : '-rotate-90 rtl:rotate-90'}`}
          aria-hidden="true"
        />
        {label}
      </button>
      {open && (
        <div class="mt-2 space-y-3" data-testid={testId}>
          {children}
        </div>
      )}
    </div>
  );
}

export function ErrorBox({ error, box, t }: { error: string; box: Ref<HTMLDivElement>; t: Translate }) {
  return (
    <div
      ref={box}
      role="alert"
      class="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200"
      data-testid="add-error"
      data-key={error}
    >
      {t(error)}
    </div>
  );
}

export function TabButton({
  value,
  label,
  tab,
  onSwitch,
}: {
  value: AddTab;
  label: string;
  tab: AddTab;
  onSwitch: (tab: AddTab) => void;
}) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={tab === value}
      class={`flex-1 rounded-md px-3 py-1.5 text-sm font-medium transition-colors ${
        tab === value
          ? 'bg-white text-gray-900 shadow-sm dark:bg-dark-700 dark:text-gray-50'
          : 'text-gray-600 hover:text-gray-900 dark:text-gray-400 dark:hover:text-gray-100'
      }`}
      onClick={() => onSwitch(value)}
      data-testid={`add-tab-${value}`}
    >
      {label}
    </button>
  );
}

export function QrPanel({
  scanning,
  reading,
  dragOver,
  dropZone,
  choices,
  error,
  onScan,
  onFile,
  onCamera,
  onTypeInstead,
  t,
}: {
  scanning: boolean;
  reading: boolean;
  dragOver: boolean;
  dropZone: Ref<HTMLButtonElement>;
  choices: boolean;
  error: ComponentChildren;
  onScan: () => void;
  onFile: (file: Blob) => void;
  onCamera: () => void;
  onTypeInstead: () => void;
  t: Translate;
}) {
  const fileInput = useRef<HTMLInputElement>(null);
  return (
    <div class="space-y-3" role="tabpanel" data-testid="add-qr-panel">
      <button
        type="button"
        class={`${buttonClasses.primary} w-full`}
        disabled={scanning}
        onClick={onScan}
        data-testid="add-scan-screen"
      >
        {scanning ? (
          <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" />
        ) : (
          <Monitor size={16} aria-hidden="true" />
        )}
        {t('addAccount.scanFromScreen')}
      </button>
      <button
        type="button"
        class={`flex w-full flex-col items-center gap-1 rounded-xl border-2 border-dashed px-4 py-6 text-center text-sm transition-colors ${
          dragOver
            ? 'border-accent-500 bg-accent-50 dark:bg-dark-800'
            : 'border-gray-300 hover:border-gray-400 dark:border-dark-600'
        }`}
        ref={dropZone}
        onClick={() => fileInput.current?.click()}
        disabled={reading && !scanning}
        data-testid="add-drop-zone"
        data-drag-over={dragOver ? 'true' : undefined}
      >
        {reading && !scanning ? (
          <LoaderCircle size={22} class="text-gray-400 motion-safe:animate-spin" aria-hidden="true" />
        ) : (
          <ImageUp size={22} class="text-gray-400" aria-hidden="true" />
        )}
        <span class="font-medium text-gray-800 dark:text-gray-100">{t('addAccount.dragDropQR')}</span>
        <span class="text-gray-500 dark:text-gray-400">{t('addAccount.orClickToUpload')}</span>
      </button>
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        class="hidden"
        data-testid="add-file-input"
        onChange={(e) => {
          const input = e.currentTarget;
          const file = input.files?.[0];
          // Reset so that choosing the same file again reads it again.
          input.value = '';
          if (file) onFile(file);
        }}
      />
      <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={onCamera} data-testid="add-camera">
        <Camera size={16} aria-hidden="true" />
        {t('addAccount.scanWithCamera')}
      </button>
      <p class="text-xs text-gray-500 dark:text-gray-400">
        <span class="font-semibold">{t('addAccount.tipLabel')}</span> {t('addAccount.tipScanInfo')}
      </p>
      {error}
      {choices && (
        <div class={noteBoxClass} data-testid="add-choices">
          <p class="mb-2 font-medium">{t('addAccount.missWhere')}</p>
          <div class="flex flex-wrap gap-2">
            <button type="button" class={buttonClasses.secondary} onClick={onCamera} data-testid="add-choice-phone">
              {t('addAccount.missPhone')}
            </button>
            <button type="button" class={buttonClasses.secondary} onClick={onTypeInstead} data-testid="add-choice-type">
              {t('onboarding.new.noQr')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function ManualPanel({
  manual,
  groups,
  language,
  saving,
  error,
  t,
}: {
  manual: ReturnType<typeof useManualForm>;
  groups: string[];
  language: string;
  saving: boolean;
  error: ComponentChildren;
  t: Translate;
}) {
  const {
    form,
    update,
    invalid,
    advancedOpen,
    setAdvancedOpen,
    tipsOpen,
    setTipsOpen,
    nameField,
    secretField,
    submit,
    onNameInput,
    onSecretInput,
  } = manual;
  const digitChoices = [6, ...(form.digits !== 6 && form.digits !== 8 ? [form.digits] : []), 8];
  return (
    <form class="space-y-4" role="tabpanel" onSubmit={(e) => void submit(e)} data-testid="add-manual-panel" noValidate>
      <Field id="add-account-name" label={t('addAccount.accountName')}>
        <input
          ref={nameField}
          id="add-account-name"
          class={`${inputClass} ${invalid === 'name' ? 'border-red-400 ring-2 ring-red-400/30' : ''}`}
          aria-invalid={invalid === 'name' || undefined}
          placeholder={t('addAccount.accountNamePlaceholder')}
          value={form.name}
          autocomplete="off"
          onInput={(e) => onNameInput(e.currentTarget.value)}
          data-testid="add-name"
        />
      </Field>
      <Field id="add-account-secret" label={t('addAccount.secretKey')}>
        <input
          ref={secretField}
          id="add-account-secret"
          class={`${inputClass} font-mono ${invalid === 'secret' ? 'border-red-400 ring-2 ring-red-400/30' : ''}`}
          aria-invalid={invalid === 'secret' || undefined}
          placeholder={t('addAccount.secretKeyPlaceholder')}
          value={form.secret}
          autocomplete="off"
          spellcheck={false}
          autocapitalize="off"
          dir="ltr"
          onInput={(e) => onSecretInput(e.currentTarget.value)}
          data-testid="add-secret"
        />
      </Field>
      <Fold
        open={tipsOpen}
        onToggle={() => setTipsOpen((o) => !o)}
        label={t('addAccount.whereToFind').replace(/[:：]\s*$/, '')}
        testId="add-tips"
      >
        <ul class="list-disc space-y-1 ps-5 text-sm text-gray-600 dark:text-gray-300">
          <li>{t('addAccount.tipCantScan')}</li>
          <li>
            {t('addAccount.tipKeyExample')}{' '}
            <code class="rounded bg-gray-100 px-1 font-mono text-xs dark:bg-dark-800">{EXAMPLE_KEY}</code>
          </li>
          <li>{t('addAccount.tipKeyLength')}</li>
          <li>{t('addAccount.tipPasteLink')}</li>
        </ul>
      </Fold>
      <Fold
        open={advancedOpen}
        onToggle={() => setAdvancedOpen((o) => !o)}
        label={t('addAccount.advanced')}
        testId="add-advanced"
      >
        <Field id="add-account-issuer" label={t('addAccount.issuer')}>
          <input
            id="add-account-issuer"
            class={inputClass}
            placeholder={t('addAccount.issuerPlaceholder')}
            value={form.issuer}
            autocomplete="off"
            onInput={(e) => update({ issuer: e.currentTarget.value })}
            data-testid="add-issuer"
          />
        </Field>
        <Choice
          id="type"
          label={t('addAccount.codeType')}
          value={form.type}
          options={[
            ['totp', t('addAccount.codeTypeTotp')],
            ['steam', t('addAccount.codeTypeSteam')],
          ]}
          onChange={(type) => update({ type: type as CodeType })}
        />
        {form.type === 'totp' && (
          <div class="grid grid-cols-3 gap-2">
            <Choice
              id="algorithm"
              label={t('addAccount.algorithm')}
              value={form.algorithm}
              options={ALGORITHMS.map((a) => [a, a])}
              onChange={(algorithm) => update({ algorithm: algorithm as Algorithm })}
            />
            <Choice
              id="digits"
              label={t('addAccount.digits')}
              value={String(form.digits)}
              options={digitChoices.map((d) => [String(d), String(d)])}
              onChange={(digits) => update({ digits: Number(digits) })}
            />
            <Field id="add-account-period" label={t('addAccount.period')}>
              <input
                id="add-account-period"
                type="number"
                min={1}
                class={inputClass}
                value={Number.isFinite(form.period) ? String(form.period) : ''}
                onInput={(e) => {
                  const text = e.currentTarget.value.trim();
                  update({ period: text === '' ? Number.NaN : Number(text) });
                }}
                data-testid="add-period"
              />
            </Field>
          </div>
        )}
      </Fold>
      <GroupCombobox
        value={form.group}
        onChange={(group) => update({ group })}
        groups={groups}
        language={language}
        inputId="add-account-group"
      />
      {error}
      <button type="submit" class={`${buttonClasses.primary} w-full`} disabled={saving} data-testid="add-submit">
        {saving && <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" />}
        {t('addAccount.add')}
      </button>
    </form>
  );
}
