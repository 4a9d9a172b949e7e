// The import's file chooser, its paste-links dialog and the QR-image import,
// as the main screen, the add sheet, the guide, the held-accounts screen and
// the settings panel open them. Each answers what was imported (`Imported`).
import { addAccounts } from '../accounts/operations';
import { parseQrText, qrErrorKey } from '../codes/otpauth';
import { currentLanguage, translator } from '../i18n';
import { runImport, type PasswordApp } from '../import/dispatcher';
import {
  fileImportSummary,
  importErrorMessage,
  importLinkList,
  importTone,
  looksLikeLinkList,
  qrImageErrorMessage,
  qrImportMessage,
  recordsFromParsed,
} from '../import/link-list';
import { promptDialog, saveErrorText, toast } from '../ui/feedback';
import { decodeQrImage } from '../scan/decode';

/**
 * What an import reported: false when nothing was saved, true for a file's or
 * a link list's accounts (which the user holds a copy of: a backup), and
 * "picture" for a QR picture's accounts, which are no backup.
 */
export type Imported = boolean | 'picture';

export const IMPORT_ACCEPT = 'application/json,text/plain,image/*,.maFile,.2fas,.xml';

const t = (key: string, ...args: unknown[]) => translator(currentLanguage())(key, ...args);

/**
 * The password question, asked again in place after a wrong password; an
 * empty or cancelled answer is no password.
 */
export async function askImportPassword(app?: PasswordApp, wrong = false): Promise<string | null> {
  const answer = await promptDialog({
    title: t('import.passwordTitle'),
    body: app ? t('import.passwordTextOtherApp', app) : t('import.passwordText'),
    error: wrong ? t('import.wrongPassword') : undefined,
    password: true,
    confirmLabel: t('common.ok'),
    cancelLabel: t('common.cancel'),
  });
  return answer ? answer : null;
}

/** Imports pasted or read links and reports the outcome; true when accounts were saved. */
export async function importLinks(text: string): Promise<boolean> {
  const outcome = await importLinkList(text, currentLanguage());
  toast(outcome.kind, outcome.message);
  return outcome.added !== undefined;
}

export async function importQrImage(file: Blob): Promise<boolean> {
  const language = currentLanguage();
  try {
    let text: string | null;
    try {
      text = await decodeQrImage(file);
    } catch (error) {
      console.error('QR image could not be decoded:', error);
      toast('error', t('import.imageUnreadable'));
      return false;
    }
    if (!text) {
      toast('error', t('addAccount.errorNoQr'));
      return false;
    }
    const parsed = parseQrText(text);
    if (!parsed) {
      toast('error', t(qrErrorKey(text)));
      return false;
    }
    const records = recordsFromParsed(parsed.accounts);
    let result;
    try {
      // A later code of a migration export goes after the earlier codes' accounts.
      result = await addAccounts(records, { continuesBatch: (parsed.batch?.index ?? 1) > 1 });
    } catch (error) {
      console.error('Could not save the scanned accounts:', error);
      toast('error', saveErrorText(error, t));
      return false;
    }
    let message = qrImportMessage({ ...result, unsupported: parsed.skipped ?? 0 }, language);
    if (parsed.batch && parsed.batch.index < parsed.batch.total)
      message += ` ${t('import.qrBatch', parsed.batch.index, parsed.batch.total)}`;
    toast(result.added > 0 ? 'success' : 'info', message);
    return true;
  } catch (error) {
    console.error('QR import failed:', error);
    toast('error', qrImageErrorMessage(error, language));
    return false;
  }
}

/** Imports one chosen file, whatever its kind; true when an import reported a result. */
export async function importChosenFile(file: File): Promise<Imported> {
  const language = currentLanguage();
  try {
    if (file.type.startsWith('image/')) return (await importQrImage(file)) && 'picture';
    const text = await file.text();
    if (looksLikeLinkList(text)) return await importLinks(text);
    // A wrong password asks again in place, saying so, until the file opens
    // or the question is cancelled.
    let wrong = false;
    let result;
    for (;;) {
      try {
        const retry = wrong;
        result = await runImport(text, (app) => askImportPassword(app, retry), file.name, file);
        break;
      } catch (error) {
        if ((error as { name?: unknown } | null)?.name !== 'WrongExportPasswordError') throw error;
        wrong = true;
      }
    }
    if (!result) return false;
    toast(importTone(result), fileImportSummary(result, language));
    return true;
  } catch (error) {
    console.error('Import failed:', error);
    toast('error', importErrorMessage(error, language));
    return false;
  }
}

// One file input for the whole page, kept in the document so that it can be
// handed a file directly as well as through its chooser.
let input: HTMLInputElement | null = null;
let waiting: ((imported: Imported) => void) | null = null;
let running: Promise<Imported> | null = null;

function settle(imported: Imported): void {
  const resolve = waiting;
  waiting = null;
  resolve?.(imported);
}

export function importFileInput(): HTMLInputElement {
  if (input?.isConnected) return input;
  const el = document.createElement('input');
  el.type = 'file';
  el.accept = IMPORT_ACCEPT;
  el.tabIndex = -1;
  el.setAttribute('aria-hidden', 'true');
  el.dataset.testid = 'import-file-input';
  // Out of sight but not display:none, so it can still be handed a file.
  el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  el.addEventListener('change', () => {
    const file = el.files?.[0];
    // Cleared so that the same file can be chosen again.
    el.value = '';
    if (!file) return settle(false);
    running = importChosenFile(file).finally(() => (running = null));
    void running.then(settle);
  });
  el.addEventListener('cancel', () => settle(false));
  document.body.appendChild(el);
  input = el;
  return el;
}

/** Opens the file chooser and imports the chosen file. */
export function openImportFile(): Promise<Imported> {
  const el = importFileInput();
  settle(false);
  return new Promise<Imported>((resolve) => {
    waiting = resolve;
    // A chooser closed without a choice may say nothing at all: once the
    // window has its focus back and no file came, nothing was chosen.
    const onFocus = () =>
      setTimeout(() => {
        if (waiting === resolve && !running) settle(false);
      }, 1000);
    window.addEventListener('focus', onFocus, { once: true });
    el.click();
  });
}

/** Asks for a list of links and imports it. */
export async function openPasteLinks(): Promise<boolean> {
  const text = await promptDialog({
    title: t('import.pasteTitle'),
    body: t('import.pasteBody'),
    placeholder: 'otpauth://totp/…',
    multiline: true,
    confirmLabel: t('settings.import'),
    cancelLabel: t('common.cancel'),
  });
  if (!text || text.trim() === '') return false;
  return importLinks(text);
}
