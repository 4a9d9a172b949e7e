import { Camera, ChevronDown, ImageUp, LoaderCircle, Monitor } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Algorithm } from '../codes/secrets';
import { translator } from '../i18n';
import { buttonClasses, inputClass, noteBoxClass } from '../ui/styles';
import { GroupCombobox, ScreenHeader, useStableCallback } from '../ui/widgets';
import { captureScreenFile, screenFailureKey } from './capture';
import { emptyForm, saveTyped, type CodeType, type FormField, type ManualForm } from './form';
import { readPastedSecret } from './links';
import { readQrImage, type ImageSource, type QrOutcome } from './qr-read';
import type { OnAdd } from './records';
import { browserApi } from '../compat/browser-api';

export type AddTab = 'manual' | 'qr';

export interface AddAccountDialogProps {
  onClose: () => void;
  onAdd: OnAdd;
  language: string;
  groups?: string[];
  defaultGroup?: string;
  initialTab?: AddTab;
  scanScreen?: boolean;
  onImport?: () => void;
  onPasteLinks?: () => void;
}

const EXAMPLE_KEY = 'KQ4TNW7RLZ2HXG5V';
const ALGORITHMS: Algorithm[] = ['SHA1', 'SHA256', 'SHA512'];
const labelClass = 'mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300';

function openCameraScanner() {
  const chrome = browserApi();
  const url = chrome?.runtime?.getURL?.('scan.html') ?? 'scan.html';
  void chrome?.tabs?.create({ url });
}

function Field({ id, label, children }: { id: string; label: string; children: ComponentChildren }) {
  return (
    <div>
      <label for={id} class={labelClass}>
        {label}
      </label>
      {children}
    </div>
  );
}

function Choice({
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
      <select id={`add-account-${id}`} class={inputClass} value={value} onChange={(e) => onChange(e.currentTarget.value)} data-testid={`add-${id}`}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );
}

function Fold({ open, onToggle, label, children, testId }: { open: boolean; onToggle: () => void; label: string; children: ComponentChildren; testId: string }) {
  return (
    <div>
      <button
        type="button"
        class="flex items-center gap-1 text-sm font-medium text-gray-600 hover:text-gray-900 dark:text-gray-300 dark:hover:text-gray-50"
        aria-expanded={open}
        onClick={onToggle}
        data-testid={`${testId}-toggle`}
      >
        <ChevronDown size={15} class={`transition-transform ${open ? '' : '-rotate-90 rtl:rotate-90'}`} aria-hidden="true" />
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

export function AddAccountDialog({
  onClose,
  onAdd,
  language,
  groups = [],
  defaultGroup = '',
  initialTab = 'qr',
  scanScreen = false,
  onImport,
  onPasteLinks,
}: AddAccountDialogProps) {
  const t = translator(language);
  const [tab, setTab] = useState<AddTab>(initialTab);
  const [form, setForm] = useState<ManualForm>(() => emptyForm(defaultGroup));
  const [error, setErrorText] = useState('');
  // The field the shown error speaks of: editing it takes the error away.
  const errorField = useRef<FormField | null>(null);
  const setError = (text: string, field: FormField | null = null) => {
    errorField.current = text ? field : null;
    setErrorText(text);
  };
  const [invalid, setInvalid] = useState<FormField | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [tipsOpen, setTipsOpen] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [choices, setChoices] = useState(false);
  // Refs, not state: a second click in the same frame must see the first.
  const savingNow = useRef(false);
  const imageNow = useRef(false);
  const errorBox = useRef<HTMLDivElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const secretField = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (error) errorBox.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [error]);

  const update = (patch: Partial<ManualForm>) => setForm((f) => ({ ...f, ...patch }));

  const switchTab = (next: AddTab) => {
    setTab(next);
    setError('');
    setChoices(false);
  };

  const mark = (field: FormField | undefined) => {
    setInvalid(field ?? null);
    const el = field === 'name' ? nameField.current : field === 'secret' ? secretField.current : null;
    el?.focus();
  };

  // One onAdd at a time, from either tab.
  const guardedAdd: OnAdd = async (...args) => {
    savingNow.current = true;
    setSaving(true);
    try {
      return await onAdd(...args);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const submit = async (e?: Event) => {
    e?.preventDefault();
    if (savingNow.current) return;
    setError('');
    const outcome = await saveTyped(form, guardedAdd);
    if (outcome.close) {
      onClose();
      return;
    }
    if (outcome.error) {
      setError(outcome.error, outcome.field ?? null);
      if (outcome.field) mark(outcome.field);
    }
  };

  const onSecretInput = (text: string) => {
    update({ secret: text });
    if (invalid === 'secret') setInvalid(null);
    if (errorField.current === 'secret') setError('');
    const pasted = readPastedSecret(text);
    if (pasted.kind === 'migration' || pasted.kind === 'refused') setError(pasted.error, 'secret');
    else if (pasted.kind === 'account') {
      update(pasted.fields);
      setError('');
      if (pasted.unfold) setAdvancedOpen(true);
    }
  };

  const settle = (outcome: QrOutcome) => {
    if (outcome.close) {
      onClose();
      return;
    }
    if (outcome.error) setError(outcome.error);
    if (outcome.choices) setChoices(true);
  };

  // Only one image is read at a time; the caller holds imageNow.
  const readImage = async (file: Blob, source: ImageSource) => {
    setReading(true);
    try {
      settle(await readQrImage(file, source, { defaultGroup, onAdd: guardedAdd }));
    } finally {
      setReading(false);
    }
  };

  const startImage = (): boolean => {
    if (imageNow.current || savingNow.current) return false;
    imageNow.current = true;
    setError('');
    setChoices(false);
    return true;
  };

  const readFile = async (file: Blob) => {
    if (!startImage()) return;
    try {
      await readImage(file, 'file');
    } finally {
      imageNow.current = false;
    }
  };

  const scan = async () => {
    if (!startImage()) return;
    setScanning(true);
    try {
      let file: File;
      try {
        file = await captureScreenFile();
      } catch (failure) {
        console.error('Screen scan failed:', failure);
        setError(screenFailureKey(failure));
        setChoices(true);
        return;
      }
      await readImage(file, 'screen');
    } finally {
      setScanning(false);
      imageNow.current = false;
    }
  };

  useEffect(() => {
    if (scanScreen) void scan();
  }, []);

  const onDrop = useStableCallback((e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    if (file.type.startsWith('image/')) void readFile(file);
    else {
      setError('addAccount.errorDropImage');
      setChoices(false);
    }
  });

  // Listened to directly: drag events are not on every element's handler list.
  const sheet = useRef<HTMLDivElement>(null);
  const dropZone = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // A file dropped anywhere on the sheet must never replace the page.
    const swallow = (e: Event) => e.preventDefault();
    const el = sheet.current;
    el?.addEventListener('dragover', swallow);
    el?.addEventListener('drop', swallow);
    return () => {
      el?.removeEventListener('dragover', swallow);
      el?.removeEventListener('drop', swallow);
    };
  }, []);
  // A picture pasted while the QR tab shows is read like a chosen one.
  const onPaste = useStableCallback((e: ClipboardEvent) => {
    if (tab !== 'qr') return;
    const item = [...(e.clipboardData?.items ?? [])].find((i) => i.type.startsWith('image/'));
    const file = item?.getAsFile();
    if (!file) return;
    e.preventDefault();
    void readFile(file);
  });
  useEffect(() => {
    const el = sheet.current;
    const paste = (e: Event) => onPaste(e as ClipboardEvent);
    el?.addEventListener('paste', paste);
    return () => el?.removeEventListener('paste', paste);
  }, []);
  useEffect(() => {
    const zone = dropZone.current;
    if (!zone) return;
    const over = (e: Event) => {
      e.preventDefault();
      setDragOver(true);
    };
    const leave = () => setDragOver(false);
    const dropped = (e: Event) => {
      // The sheet must not see it as a second drop.
      e.stopPropagation();
      onDrop(e as DragEvent);
    };
    zone.addEventListener('dragover', over);
    zone.addEventListener('dragleave', leave);
    zone.addEventListener('drop', dropped);
    return () => {
      zone.removeEventListener('dragover', over);
      zone.removeEventListener('dragleave', leave);
      zone.removeEventListener('drop', dropped);
    };
  }, [tab]);

  const errorView = error && (
    <div ref={errorBox} role="alert" class="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200" data-testid="add-error" data-key={error}>
      {t(error)}
    </div>
  );

  const tabButton = (value: AddTab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === value}
      class={`flex-1 rounded-md px-3 py-1.5 text-sm font-medium transition-colors ${
        tab === value ? 'bg-white text-gray-900 shadow-sm dark:bg-dark-700 dark:text-gray-50' : 'text-gray-600 hover:text-gray-900 dark:text-gray-400 dark:hover:text-gray-100'
      }`}
      onClick={() => switchTab(value)}
      data-testid={`add-tab-${value}`}
    >
      {label}
    </button>
  );

  const digitChoices = [6, ...(form.digits !== 6 && form.digits !== 8 ? [form.digits] : []), 8];

  return (
    <div
      class="fixed inset-0 z-50 flex flex-col bg-white dark:bg-dark-900"
      role="dialog"
      aria-modal="true"
      aria-label={t('addAccount.title')}
      data-testid="add-account-dialog"
      ref={sheet}
    >
      <ScreenHeader title={t('addAccount.title')} back={t('common.back')} onBack={onClose} />
      <div class="min-h-0 flex-1 overflow-y-auto px-4 pt-3 pb-6">
        <div role="tablist" class="mb-4 flex gap-1 rounded-lg bg-gray-100 p-1 dark:bg-dark-800">
          {tabButton('qr', t('addAccount.qrCode'))}
          {tabButton('manual', t('addAccount.manual'))}
        </div>

        {tab === 'qr' ? (
          <div class="space-y-3" role="tabpanel" data-testid="add-qr-panel">
            <button type="button" class={`${buttonClasses.primary} w-full`} disabled={scanning} onClick={() => void scan()} data-testid="add-scan-screen">
              {scanning ? <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" /> : <Monitor size={16} aria-hidden="true" />}
              {t('addAccount.scanFromScreen')}
            </button>
            <button
              type="button"
              class={`flex w-full flex-col items-center gap-1 rounded-xl border-2 border-dashed px-4 py-6 text-center text-sm transition-colors ${
                dragOver ? 'border-accent-500 bg-accent-50 dark:bg-dark-800' : 'border-gray-300 hover:border-gray-400 dark:border-dark-600'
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
                if (file) void readFile(file);
              }}
            />
            <button type="button" class={`${buttonClasses.secondary} w-full`} onClick={openCameraScanner} data-testid="add-camera">
              <Camera size={16} aria-hidden="true" />
              {t('addAccount.scanWithCamera')}
            </button>
            <p class="text-xs text-gray-500 dark:text-gray-400">
              <span class="font-semibold">{t('addAccount.tipLabel')}</span> {t('addAccount.tipScanInfo')}
            </p>
            {errorView}
            {choices && (
              <div class={noteBoxClass} data-testid="add-choices">
                <p class="mb-2 font-medium">{t('addAccount.missWhere')}</p>
                <div class="flex flex-wrap gap-2">
                  <button type="button" class={buttonClasses.secondary} onClick={openCameraScanner} data-testid="add-choice-phone">
                    {t('addAccount.missPhone')}
                  </button>
                  <button type="button" class={buttonClasses.secondary} onClick={() => switchTab('manual')} data-testid="add-choice-type">
                    {t('onboarding.new.noQr')}
                  </button>
                </div>
              </div>
            )}
          </div>
        ) : (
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
                onInput={(e) => {
                  update({ name: e.currentTarget.value });
                  if (invalid === 'name') setInvalid(null);
                  if (errorField.current === 'name') setError('');
                }}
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
            <Fold open={tipsOpen} onToggle={() => setTipsOpen((o) => !o)} label={t('addAccount.whereToFind').replace(/[:：]\s*$/, '')} testId="add-tips">
              <ul class="list-disc space-y-1 ps-5 text-sm text-gray-600 dark:text-gray-300">
                <li>{t('addAccount.tipCantScan')}</li>
                <li>
                  {t('addAccount.tipKeyExample')} <code class="rounded bg-gray-100 px-1 font-mono text-xs dark:bg-dark-800">{EXAMPLE_KEY}</code>
                </li>
                <li>{t('addAccount.tipKeyLength')}</li>
                <li>{t('addAccount.tipPasteLink')}</li>
              </ul>
            </Fold>
            <Fold open={advancedOpen} onToggle={() => setAdvancedOpen((o) => !o)} label={t('addAccount.advanced')} testId="add-advanced">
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
            <GroupCombobox value={form.group} onChange={(group) => update({ group })} groups={groups} language={language} inputId="add-account-group" />
            {errorView}
            <button type="submit" class={`${buttonClasses.primary} w-full`} disabled={saving} data-testid="add-submit">
              {saving && <LoaderCircle size={16} class="motion-safe:animate-spin" aria-hidden="true" />}
              {t('addAccount.add')}
            </button>
          </form>
        )}

        {onImport && onPasteLinks && (
          <p class="mt-6 text-center text-sm text-gray-500 dark:text-gray-400" data-testid="add-footer">
            {t('addAccount.moving')}{' '}
            <button type="button" class={buttonClasses.link} onClick={onImport}>
              {t('addAccount.importFile')}
            </button>
            {' · '}
            <button type="button" class={buttonClasses.link} onClick={onPasteLinks}>
              {t('import.paste')}
            </button>
          </p>
        )}
      </div>
    </div>
  );
}
