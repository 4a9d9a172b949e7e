// The settings page's import and export buttons and the export dialog.
import { Download, FileJson, KeyRound, Link2, Lock, Upload, X } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { exportAccountsJson } from '../accounts/operations';
import { heldCount, listAccounts, type AccountRecord } from '../accounts/store';
import { openImportFile, openPasteLinks, type Imported } from '../add/import-open';
import { errorText } from '../shell/guard';
import { translator, type Translate } from '../i18n';
import { confirmDialog, toast, type ToastKind } from '../ui/feedback';
import { useEscape } from '../ui/escape';
import { buttonClasses, iconButtonClass } from '../ui/styles';
import { MIN_PASSWORD_LENGTH } from '../vault/crypto';
import { ErrorLine, PasswordField } from '../vault/ui/fields';
import {
  backupFileName,
  buildCxfExport,
  buildEncryptedExport,
  buildPlainExport,
  buildUriList,
  cxfFileName,
  downloadText,
  uriListFileName,
  withoutSteamAccounts,
} from './files';
import { recordManualBackup } from './reminder';

export type ExportKind = 'encrypted' | 'plain' | 'uri' | 'cxf';

/** The error key of the password fields, or null when the export may run. */
export function exportPasswordError(password: string, confirm: string): string | null {
  if ([...password].length < MIN_PASSWORD_LENGTH) return 'vault.setup.tooShort';
  if (password !== confirm) return 'vault.setup.mismatch';
  return null;
}

export interface ExportOutcome {
  /** The accounts the saved file holds. */
  saved: number;
  kind: ToastKind;
  message: string;
}

// `why` says what is left out, when the reason is known before saving.
const askPartial = (t: Translate, saved: number, total: number, why?: string) =>
  confirmDialog({
    title: t('export.plainConfirmTitle'),
    body: t('export.warningPartial', saved, total),
    note: why,
    confirmLabel: t('common.confirm'),
    cancelLabel: t('common.cancel'),
    danger: true,
  });

/** Builds and saves one export; null when the user called it off. */
export async function exportAccounts(kind: ExportKind, password: string, t: Translate): Promise<ExportOutcome | null> {
  const accounts = JSON.parse(await exportAccountsJson()) as AccountRecord[];
  const held = heldCount();
  if (held > 0 && !(await askPartial(t, accounts.length, accounts.length + held))) return null;
  let text: string;
  let saved = accounts.length;
  let left = 0;
  if (kind === 'uri') {
    const list = buildUriList(accounts);
    saved = accounts.length - list.skipped;
    left = list.skipped;
    if (left > 0 && !(await askPartial(t, saved, accounts.length))) return null;
    text = list.text;
  } else if (kind === 'cxf') {
    saved = withoutSteamAccounts(accounts).length;
    left = accounts.length - saved;
    if (left > 0 && !(await askPartial(t, saved, accounts.length, t('export.cxfSteamLeftOut', left)))) return null;
    text = buildCxfExport(accounts);
  } else if (kind === 'encrypted') {
    text = await buildEncryptedExport(accounts, password);
  } else {
    text = buildPlainExport(accounts);
  }
  const name =
    kind === 'uri' ? uriListFileName() : kind === 'cxf' ? cxfFileName() : backupFileName(kind === 'encrypted');
  downloadText(text, name, kind === 'uri' ? 'text/plain' : 'application/json');
  // Only what the file holds counts as backed up.
  await recordManualBackup(saved);
  if (kind === 'uri' && left > 0) return { saved, kind: 'info', message: t('export.uriSkipped', saved, left) };
  if (kind === 'cxf' && left > 0) return { saved, kind: 'info', message: t('export.cxfSkippedSteam', saved, left) };
  return {
    saved,
    kind: 'success',
    message: t(kind === 'encrypted' ? 'export.encryptedDone' : 'export.success', saved),
  };
}

const CARDS: Array<{ kind: ExportKind; title: string; hint: string; Icon: typeof Lock }> = [
  { kind: 'encrypted', title: 'export.encrypted', hint: 'export.encryptedHint', Icon: Lock },
  { kind: 'plain', title: 'export.plain', hint: 'export.plainHint', Icon: FileJson },
  { kind: 'uri', title: 'export.uri', hint: 'export.uriHint', Icon: Link2 },
  { kind: 'cxf', title: 'export.cxf', hint: 'export.cxfHint', Icon: KeyRound },
];

export function ExportDialog({
  language,
  onClose,
  onExported,
}: {
  language: string;
  onClose: () => void;
  onExported: () => void;
}) {
  const t = translator(language);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // A click that lands before the busy mark is drawn must not start a second export.
  const running = useRef(false);
  useEscape(onClose);

  const run = async (kind: ExportKind) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const outcome = await exportAccounts(kind, password, t);
      if (!outcome) return;
      onExported();
      onClose();
      toast(outcome.kind, outcome.message);
    } catch (failure) {
      console.error('Export failed:', failure);
      setError(t('export.failed'));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const submitEncrypted = () => {
    if (running.current || password === '' || confirm === '') return;
    const wrong = exportPasswordError(password, confirm);
    if (wrong) {
      setError(t(wrong));
      return;
    }
    void run('encrypted');
  };
  const typed = (set: (v: string) => void) => (value: string) => {
    set(value);
    setError(null);
  };

  return (
    <div
      class="fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-3 backdrop-blur-sm"
      data-testid="export-dialog"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="export-title"
        class="flex max-h-full w-full max-w-md flex-col gap-2.5 overflow-y-auto rounded-2xl bg-white p-4 shadow-xl dark:bg-dark-900"
      >
        <div class="flex items-start gap-2">
          <h2 id="export-title" class="min-w-0 flex-1 text-base font-semibold">
            {t('export.chooseTitle')}
          </h2>
          <button
            type="button"
            class={`${iconButtonClass} -me-1.5 -mt-1`}
            aria-label={t('common.cancel')}
            title={t('common.cancel')}
            onClick={onClose}
          >
            <X size={16} />
          </button>
        </div>
        {CARDS.map(({ kind, title, hint, Icon }) => (
          <section
            key={kind}
            class="rounded-xl border border-gray-200 px-3 py-2.5 dark:border-dark-700"
            data-testid={`export-card-${kind}`}
          >
            <div class="flex items-start gap-2.5">
              <Icon size={17} class="mt-0.5 shrink-0 text-accent-600 dark:text-accent-300" aria-hidden="true" />
              <div class="min-w-0 flex-1">
                <h3 class="text-sm font-semibold">{t(title)}</h3>
                <p class="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{t(hint)}</p>
              </div>
              {kind !== 'encrypted' && (
                <button
                  type="button"
                  class={`${buttonClasses.secondary} shrink-0 px-2.5 py-1 text-xs`}
                  disabled={busy}
                  onClick={() => void run(kind)}
                  data-testid={`export-${kind}`}
                >
                  {t('settings.export')}
                </button>
              )}
            </div>
            {kind === 'encrypted' && (
              <div class="mt-2 flex flex-col gap-2">
                <PasswordField
                  id="export-password"
                  label={t('export.password')}
                  value={password}
                  onInput={typed(setPassword)}
                  onEnter={submitEncrypted}
                  t={t}
                  autoFocus
                  autoComplete="new-password"
                  testId="export-password"
                />
                <div class="flex items-center gap-2">
                  <div class="min-w-0 flex-1">
                    <PasswordField
                      id="export-password-confirm"
                      label={t('export.passwordConfirm')}
                      value={confirm}
                      onInput={typed(setConfirm)}
                      onEnter={submitEncrypted}
                      t={t}
                      autoComplete="new-password"
                      testId="export-password-confirm"
                    />
                  </div>
                  <button
                    type="button"
                    class={`${buttonClasses.primary} shrink-0 px-2.5 py-2 text-xs`}
                    disabled={busy || password === '' || confirm === ''}
                    onClick={submitEncrypted}
                    data-testid="export-encrypted"
                  >
                    {t('settings.export')}
                  </button>
                </div>
              </div>
            )}
          </section>
        ))}
        <ErrorLine text={error} />
        <div class="flex justify-end">
          <button type="button" class={buttonClasses.secondary} onClick={onClose} data-testid="export-cancel">
            {t('common.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ImportExportPanel({
  language,
  onImportComplete,
  onExportComplete,
}: {
  language: string;
  onImportComplete: () => void;
  onExportComplete: () => void;
}) {
  const t = translator(language);
  const [exporting, setExporting] = useState(false);
  const exportButton = useRef<HTMLButtonElement>(null);

  const importWith = (operation: string, open: () => Promise<Imported>) =>
    void open()
      .then(async (imported) => {
        if (!imported) return;
        if (imported === true)
          await recordManualBackup((await listAccounts()).length).catch((error) =>
            console.error('Could not record the backup:', error),
          );
        onImportComplete();
      })
      .catch((failure) => {
        console.error(`${operation} failed:`, failure);
        toast('error', errorText(failure));
      });

  const closeExport = () => {
    setExporting(false);
    requestAnimationFrame(() => exportButton.current?.focus());
  };

  return (
    <div class="px-3.5 py-3">
      <div class="grid grid-cols-2 gap-2" data-testid="import-export-panel">
        <button
          ref={exportButton}
          type="button"
          class={buttonClasses.secondary}
          onClick={() => setExporting(true)}
          data-testid="export-open"
        >
          <Download size={15} aria-hidden="true" />
          {t('settings.export')}
        </button>
        <button
          type="button"
          class={buttonClasses.secondary}
          onClick={() => importWith('Import', openImportFile)}
          data-testid="import-open"
        >
          <Upload size={15} aria-hidden="true" />
          {t('settings.import')}
        </button>
      </div>
      <button
        type="button"
        class={`${buttonClasses.link} mt-2 text-xs`}
        onClick={() => importWith('Paste links', openPasteLinks)}
        data-testid="import-paste"
      >
        {t('import.paste')}
      </button>
      {exporting && <ExportDialog language={language} onClose={closeExport} onExported={onExportComplete} />}
    </div>
  );
}
