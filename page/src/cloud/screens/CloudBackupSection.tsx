// The cloud backup block of the settings page: its state, the copies on the
// server and every action on them.
import { Loader2, RefreshCw } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { restoreResultText } from '../../backup/restore';
import { translator, type Translate } from '../../i18n';
import { confirmDialog, toast } from '../../ui/feedback';
import { buttonClasses, inputClass } from '../../ui/styles';
import { SettingsRow } from '../../ui/widgets';
import { ErrorLine } from '../../vault/ui/fields';
import {
  backUpNow,
  checkCloudCode,
  listCloudCopies,
  restoreCloudCopy,
  startCloudBackupOver,
  turnOffCloudBackup,
  useExistingCloudCode,
  type CloudCopy,
  type RestoreOptions,
} from '../client';
import type { RestoreResult } from '../../accounts/operations';
import { CloudCopyList } from './CloudCopyList';
import { CloudSetupDialog } from './CloudSetupDialog';
import { CODE_PLACEHOLDER, FindBackupsForm } from './FindBackupsForm';
import { useCloudBackupStatus, type CloudBackupStatus } from './status';
import { cloudAgeText, cloudErrorText, groupedCode } from './text';

export type CloudList =
  { kind: 'idle' } | { kind: 'loading' } | { kind: 'ok'; copies: CloudCopy[]; kid: string | null } | { kind: 'error' };

export type CloudView = 'none' | 'loading' | 'listFailed' | 'locked' | 'off' | 'codeNeeded' | 'on';

/** Which of the block's views the status and the list call for, in the order they are tested. */
export function cloudView(status: CloudBackupStatus | null, list: CloudList): CloudView {
  if (!status) return 'none';
  if (list.kind === 'idle' || list.kind === 'loading') return 'loading';
  if (list.kind === 'error') return 'listFailed';
  if (status.code.kind === 'locked') return 'locked';
  if (!list.kid) return 'off';
  if (status.code.kind !== 'ready' || status.code.kid !== list.kid) return 'codeNeeded';
  return 'on';
}

/** The hint key and tone of a device that backs up, with the age of its last copy. */
export function onHint(status: CloudBackupStatus, t: Translate): { text: string; failed: boolean } {
  const { lastUploadAt, failedAt } = status;
  if (failedAt !== null && (lastUploadAt === null || failedAt > lastUploadAt))
    return { text: t('cloud.lastFailed'), failed: true };
  if (lastUploadAt !== null) return { text: t('cloud.onLast', cloudAgeText(lastUploadAt, t)), failed: false };
  return { text: t('cloud.onNoCopy'), failed: false };
}

const codeInputClass = `${inputClass} font-mono uppercase placeholder:normal-case`;

function Spinner({ size = 14 }: { size?: number }) {
  return <Loader2 size={size} class="shrink-0 motion-safe:animate-spin" aria-hidden="true" />;
}

function showRestored(result: RestoreResult, t: Translate) {
  toast(result.added > 0 ? 'success' : 'info', restoreResultText(result, t));
}

export function CloudBackupSection({ language, onRestored }: { language: string; onRestored: () => void }) {
  const t = translator(language);
  const [status, refresh] = useCloudBackupStatus();
  const [list, setList] = useState<CloudList>({ kind: 'idle' });
  const [busy, setBusyState] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [codeShown, setCodeShown] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [setupOpen, setSetupOpen] = useState(false);
  const [typedCode, setTypedCode] = useState('');
  // A click that lands before the busy state is drawn must not start a second action.
  const running = useRef<string | null>(null);
  const listGeneration = useRef(0);
  const checked = useRef<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const loadList = async () => {
    const gen = ++listGeneration.current;
    // An "ok" list stays on screen while it reloads.
    setList((current) => (current.kind === 'ok' ? current : { kind: 'loading' }));
    try {
      const { copies, kid } = await listCloudCopies();
      if (gen === listGeneration.current && mounted.current) setList({ kind: 'ok', copies, kid });
    } catch (failure) {
      console.error('cloud backup: list failed', failure);
      if (gen === listGeneration.current && mounted.current) setList({ kind: 'error' });
    }
  };

  const readyKid = status?.code.kind === 'ready' ? status.code.kid : null;
  const loaded = status !== null;
  useEffect(() => {
    if (loaded) void loadList();
  }, [loaded, readyKid]);

  // A list whose kid is not the stored code's: cloud backup was turned off or
  // taken over elsewhere. A list that names the kid of a refused code kept
  // here: the code is taken up again. Each pair is checked once, or a server
  // that keeps answering the same would be asked forever.
  useEffect(() => {
    if (list.kind !== 'ok' || !status) return;
    const { code } = status;
    const stale = code.kind === 'ready' && list.kid !== code.kid;
    const kept = code.kind === 'none' && code.keptKid !== undefined && list.kid === code.keptKid;
    if (!stale && !kept) return;
    const pair = `${list.kid ?? ''}|${code.kind === 'ready' ? code.kid : code.keptKid}`;
    if (checked.current === pair) return;
    checked.current = pair;
    void checkCloudCode()
      .catch((failure) => console.error('cloud backup: could not check the code', failure))
      .then(async () => {
        if (!mounted.current) return;
        await refresh();
        await loadList();
      });
  }, [list, status]);

  const run = async (action: string, work: () => Promise<void>) => {
    if (running.current !== null) return;
    running.current = action;
    setBusyState(action);
    setError(null);
    try {
      await work();
    } catch (failure) {
      console.error('Cloud backup:', failure);
      if (mounted.current) setError(cloudErrorText(failure, t));
    } finally {
      running.current = null;
      // What the user did may have changed what the server answers: check again.
      checked.current = null;
      if (mounted.current) {
        setBusyState(null);
        void refresh();
        void loadList();
      }
    }
  };

  const restore = async (copy: CloudCopy, options: RestoreOptions = {}) => {
    if (running.current !== null) return;
    const ok = await confirmDialog({
      title: t('cloud.restoreConfirmTitle'),
      body: t('cloud.restoreConfirmBody', cloudAgeText(copy.createdAt, t)),
      confirmLabel: t('restore.action'),
      cancelLabel: t('common.cancel'),
    });
    if (!ok) return;
    await run(copy.id, async () => {
      showRestored(await restoreCloudCopy(copy.id, options), t);
      onRestored();
    });
  };

  const submitCode = () => {
    const typed = typedCode;
    if (typed.trim() === '') return;
    void run('code', async () => {
      const result = await useExistingCloudCode(typed);
      if (mounted.current) setTypedCode('');
      if (!result) return;
      showRestored(result, t);
      if (result.added > 0) onRestored();
    });
  };

  const startOver = async () => {
    if (running.current !== null) return;
    const ok = await confirmDialog({
      title: t('cloud.startOverTitle'),
      body: t('cloud.startOverBody'),
      confirmLabel: t('cloud.startOverConfirm'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!ok) return;
    let reset = false;
    await run('reset', async () => {
      await startCloudBackupOver();
      reset = true;
    });
    if (reset && mounted.current) {
      setFormOpen(false);
      setSetupOpen(true);
    }
  };

  const backUp = () =>
    void run('now', async () => {
      await backUpNow();
      toast('success', t('cloud.backedUp'));
    });

  const turnOff = async () => {
    if (running.current !== null) return;
    const ok = await confirmDialog({
      title: t('cloud.turnOffTitle'),
      body: t('cloud.turnOffBody'),
      confirmLabel: t('cloud.turnOffConfirm'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (!ok) return;
    await run('off', async () => {
      const deleted = await turnOffCloudBackup();
      if (mounted.current) setCodeShown(false);
      toast('info', t('cloud.turnedOff', deleted));
    });
  };

  const view = cloudView(status, list);
  // The find form and the start-over form belong to different views: neither follows into the other.
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current !== view && view !== 'loading') setFormOpen(false);
    if (view !== 'loading') shownView.current = view;
  }, [view]);
  if (view === 'none') return null;

  const restoreList = (copies: readonly CloudCopy[], options?: RestoreOptions) => (
    <CloudCopyList copies={copies} language={language} busy={busy} onRestore={(copy) => void restore(copy, options)} />
  );
  const setup = setupOpen && (
    <CloudSetupDialog
      language={language}
      onClose={() => {
        setSetupOpen(false);
        void loadList();
      }}
      onEnabled={() => {
        toast('success', t('cloud.setup.done'));
        void refresh();
        void loadList();
      }}
    />
  );
  const row = (
    hint: string | null,
    tone: 'neutral' | 'ok' | 'warn',
    body?: ComponentChildren,
    control?: ComponentChildren,
  ) => (
    <SettingsRow label={t('cloud.title')} hint={hint ?? undefined} tone={tone} control={control}>
      <div data-testid="cloud-backup" data-view={view}>
        {body}
      </div>
      {setup}
    </SettingsRow>
  );

  if (view === 'loading')
    return row(
      null,
      'neutral',
      <p class="mt-1 flex items-center gap-1.5 text-xs text-gray-500 dark:text-gray-400" data-testid="cloud-loading">
        <Spinner size={13} />
        {t('cloud.loading')}
      </p>,
    );

  if (view === 'listFailed')
    return row(
      t('cloud.listFailed'),
      'warn',
      <button
        type="button"
        class={`${buttonClasses.secondary} mt-2 px-2.5 py-1 text-xs`}
        onClick={() => void loadList()}
        data-testid="cloud-retry"
      >
        <RefreshCw size={13} aria-hidden="true" />
        {t('cloud.retry')}
      </button>,
    );

  if (view === 'locked') return row(t('restore.locked'), 'neutral');

  if (view === 'off')
    return row(
      t('cloud.hintOff'),
      'neutral',
      <>
        <ErrorLine text={error} />
        <button
          type="button"
          class={`${buttonClasses.link} mt-2 text-xs`}
          aria-expanded={formOpen}
          onClick={() => setFormOpen((o) => !o)}
          data-testid="cloud-find-open"
        >
          {t('cloud.findLink')}
        </button>
        {formOpen && <FindBackupsForm language={language} copyList={restoreList} />}
      </>,
      <button
        type="button"
        class={`${buttonClasses.primary} shrink-0 px-3 py-1.5 text-xs`}
        aria-label={t('cloud.setup.finish')}
        disabled={busy !== null}
        onClick={() => setSetupOpen(true)}
        data-testid="cloud-turn-on"
      >
        {t('cloud.turnOn')}
      </button>,
    );

  if (view === 'codeNeeded')
    return row(
      t('cloud.codeNeeded'),
      'neutral',
      <>
        <form
          class="mt-2 flex flex-wrap gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (busy === null) submitCode();
          }}
        >
          <input
            class={`${codeInputClass} min-w-[14rem] flex-1`}
            value={typedCode}
            placeholder={CODE_PLACEHOLDER}
            aria-label={t('cloud.codeLabel')}
            spellcheck={false}
            autoComplete="off"
            autoCapitalize="characters"
            onInput={(e) => setTypedCode((e.currentTarget as HTMLInputElement).value)}
            data-testid="cloud-code-input"
          />
          <button
            type="submit"
            class={`${buttonClasses.primary} shrink-0`}
            disabled={busy !== null || typedCode.trim() === ''}
            data-testid="cloud-code-continue"
          >
            {busy === 'code' && <Spinner />}
            {t('cloud.continue')}
          </button>
        </form>
        <button
          type="button"
          class={`${buttonClasses.link} mt-2 text-xs`}
          aria-expanded={formOpen}
          onClick={() => setFormOpen((o) => !o)}
          data-testid="cloud-lost-code"
        >
          {t('cloud.lostCode')}
        </button>
        {formOpen && (
          <div
            class="mt-2 flex flex-col gap-2 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2.5 dark:border-dark-700 dark:bg-dark-900"
            data-testid="cloud-start-over"
          >
            <p class="text-xs text-gray-600 dark:text-gray-300">{t('cloud.startOverHint')}</p>
            <button
              type="button"
              class={`${buttonClasses.danger} self-start px-3 py-1.5 text-xs`}
              disabled={busy !== null}
              onClick={() => void startOver()}
              data-testid="cloud-start-over-confirm"
            >
              {busy === 'reset' && <Spinner />}
              {t('cloud.startOverConfirm')}
            </button>
          </div>
        )}
        <div class="mt-2">
          <ErrorLine text={error} />
        </div>
      </>,
    );

  // On for this device.
  const hint = onHint(status!, t);
  const code = status!.code.kind === 'ready' ? status!.code.code : '';
  return row(
    hint.text,
    hint.failed ? 'warn' : 'ok',
    <>
      {list.kind === 'ok' && restoreList(list.copies)}
      {codeShown && (
        <div
          class="mt-2 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-center font-mono text-sm font-semibold tracking-wider break-all select-all dark:border-dark-700 dark:bg-dark-900"
          data-testid="cloud-code"
        >
          {groupedCode(code)}
        </div>
      )}
      <div class="mt-2 flex flex-wrap items-center justify-between gap-2">
        <button
          type="button"
          class={`${buttonClasses.link} text-xs`}
          aria-expanded={codeShown}
          onClick={() => setCodeShown((s) => !s)}
          data-testid="cloud-show-code"
        >
          {t(codeShown ? 'cloud.hideCode' : 'cloud.showCode')}
        </button>
        <button
          type="button"
          class={`${buttonClasses.danger} px-2.5 py-1 text-xs`}
          disabled={busy !== null}
          onClick={() => void turnOff()}
          data-testid="cloud-turn-off"
        >
          {busy === 'off' && <Spinner />}
          {t('cloud.turnOff')}
        </button>
      </div>
      <div class="mt-2">
        <ErrorLine text={error} />
      </div>
    </>,
    <button
      type="button"
      class={`${buttonClasses.secondary} shrink-0 px-2.5 py-1 text-xs`}
      disabled={busy !== null}
      onClick={backUp}
      data-testid="cloud-backup-now"
    >
      {busy === 'now' && <Spinner size={13} />}
      {busy === 'now' ? t('cloud.backingUp') : t('cloud.backupNow')}
    </button>,
  );
}
