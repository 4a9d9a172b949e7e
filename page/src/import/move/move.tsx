// The move screen: every browser profile where the companion extension keeps
// accounts, each moved into the app with one button.
import { Check, Loader2, Lock } from 'lucide-preact';
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { listAccounts } from '../../accounts/store';
import { local } from '../../accounts/storage-areas';
import { setHostOption } from '../../add/host-option';
import { resolveLanguage, translator } from '../../i18n';
import { currentThemeClass } from '../../theme';
import { ScreenHeader, SettingsRow, SettingsSection } from '../../ui/widgets';
import { hasVault } from '../../vault/vault';
import {
  BAD_ITERATIONS,
  moveProfile,
  readExtensionProfiles,
  WrongExtensionPasswordError,
  type ExtensionProfile,
} from './move-data';

export const moveContainer: HTMLElement | null = typeof document === 'undefined' ? null : document.createElement('div');

export const MOVE_OFFERED_KEY = 'desktop_move_offered';

type Status = 'idle' | 'asking' | 'busy' | 'done';
interface RowState {
  status: Status;
  error: string;
  message: string;
}

export function MoveScreen({
  language,
  themeClass,
  onClose,
}: {
  language: string;
  themeClass: string;
  onClose: () => void;
}) {
  const t = translator(language);
  const [profiles, setProfiles] = useState<ExtensionProfile[] | null>(null);
  const [rows, setRows] = useState<Record<string, RowState>>({});
  const [passwords, setPasswords] = useState<Record<string, string>>({});
  const [groups, setGroups] = useState(true);
  const running = useRef(new Set<string>());
  // Read at the press: an Enter can arrive before the typing's render.
  const typed = useRef<Record<string, string>>({});

  useEffect(() => {
    let live = true;
    readExtensionProfiles()
      .catch(() => [] as ExtensionProfile[])
      .then((list) => {
        if (!live) return;
        setProfiles(list);
        const initial: Record<string, RowState> = {};
        for (const p of list) {
          const error =
            p.error === null
              ? ''
              : p.error.startsWith(BAD_ITERATIONS)
                ? t('import.backupDamaged')
                : t('desktop.move.unreadable', p.browser);
          initial[p.key] = { status: 'idle', error, message: '' };
        }
        setRows(initial);
      });
    return () => {
      live = false;
    };
  }, []);

  const patch = (key: string, next: Partial<RowState>) =>
    setRows((all) => ({ ...all, [key]: { ...(all[key] ?? { status: 'idle', error: '', message: '' }), ...next } }));

  const groupFor = (p: ExtensionProfile, list: ExtensionProfile[]): string | undefined => {
    if (list.length <= 1 || !groups) return undefined;
    const clash = list.some((o) => o !== p && o.profile === p.profile);
    return clash ? `${p.browser} · ${p.profile}` : p.profile;
  };

  const move = async (p: ExtensionProfile) => {
    if (!profiles || running.current.has(p.key)) return;
    const row = rows[p.key];
    if (p.locked && row?.status !== 'asking') {
      patch(p.key, { status: 'asking', error: '' });
      return;
    }
    running.current.add(p.key);
    patch(p.key, { status: 'busy', error: '', message: '' });
    try {
      const outcome = await moveProfile(p, typed.current[p.key] || undefined, language, groupFor(p, profiles));
      const tail = outcome.skipped > 0 ? ` ${t('desktop.move.skipped', outcome.skipped)}` : '';
      if (outcome.ok) patch(p.key, { status: 'done', message: outcome.message + tail });
      else patch(p.key, { status: 'idle', error: outcome.message + tail });
    } catch (error) {
      if (error instanceof WrongExtensionPasswordError) {
        patch(p.key, { status: p.locked ? 'asking' : 'idle', error: t('vault.lock.wrong') });
      } else {
        patch(p.key, {
          status: p.locked ? 'asking' : 'idle',
          error: error instanceof Error ? error.message : String(error),
        });
      }
    } finally {
      running.current.delete(p.key);
    }
  };

  const anyDone = Object.values(rows).some((r) => r.status === 'done');
  return (
    <div
      class={`${themeClass} fixed inset-0 flex flex-col bg-white text-gray-900 dark:bg-dark-900 dark:text-gray-100`}
      style={{ zIndex: 2147483000 }}
      data-testid="move-screen"
      data-covering=""
    >
      <ScreenHeader title={t('desktop.move.title')} back={t('common.back')} onBack={onClose} />
      <div class="min-h-0 flex-1 overflow-y-auto p-4">
        <p class="mb-4 text-sm text-gray-600 dark:text-gray-300">{t('desktop.move.intro')}</p>
        {profiles === null ? (
          <div class="flex justify-center py-8" data-testid="move-loading">
            <Loader2 class="animate-spin text-gray-400" size={22} />
          </div>
        ) : profiles.length === 0 ? (
          <p class="text-sm text-gray-600 dark:text-gray-300" data-testid="move-none">
            {t('desktop.move.none')}
          </p>
        ) : (
          <>
            <SettingsSection title={t('desktop.move.title')} hideTitle>
              {profiles.map((p) => {
                const row = rows[p.key] ?? { status: 'idle', error: '', message: '' };
                const done = row.status === 'done';
                const hint = (
                  <>
                    {t('desktop.move.count', p.records.length)}
                    {p.locked && (
                      <>
                        {' · '}
                        <Lock class="inline align-[-2px]" size={12} aria-hidden="true" /> {t('desktop.move.locked')}
                      </>
                    )}
                  </>
                );
                return (
                  <SettingsRow
                    key={p.key}
                    label={`${p.browser} · ${p.profile}`}
                    hint={hint}
                    tone={done ? 'ok' : row.error ? 'warn' : 'neutral'}
                    control={
                      done ? (
                        <span
                          class="inline-flex items-center gap-1 text-sm font-medium text-green-600 dark:text-green-400"
                          data-testid="move-moved"
                        >
                          <Check size={16} /> {t('desktop.move.moved')}
                        </span>
                      ) : (
                        <button
                          type="button"
                          data-testid="move-button"
                          class="rounded-lg bg-accent-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-accent-700 disabled:opacity-50"
                          disabled={row.status === 'busy' || p.error !== null}
                          onClick={() => void move(p)}
                        >
                          {t('desktop.move.move')}
                        </button>
                      )
                    }
                  >
                    {p.locked && (row.status === 'asking' || row.status === 'busy') && (
                      <input
                        type="password"
                        data-testid="move-password"
                        autoFocus
                        autocomplete="current-password"
                        class="mt-2 w-full rounded-lg border border-gray-300 bg-white px-3 py-1.5 text-sm dark:border-dark-600 dark:bg-dark-800"
                        placeholder={t('desktop.move.password')}
                        disabled={row.status === 'busy'}
                        value={passwords[p.key] ?? ''}
                        onInput={(e) => {
                          const value = (e.currentTarget as HTMLInputElement).value;
                          typed.current[p.key] = value;
                          setPasswords((all) => ({ ...all, [p.key]: value }));
                        }}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') {
                            e.preventDefault();
                            void move(p);
                          }
                        }}
                      />
                    )}
                    {row.error && (
                      <p
                        class="mt-1.5 text-xs text-amber-700 dark:text-amber-400"
                        role="alert"
                        data-testid="move-error"
                      >
                        {row.error}
                      </p>
                    )}
                    {row.message && (
                      <p class="mt-1.5 text-xs text-green-700 dark:text-green-400" data-testid="move-message">
                        {row.message}
                      </p>
                    )}
                  </SettingsRow>
                );
              })}
            </SettingsSection>
            {profiles.length > 1 && (
              <label class="mb-4 flex items-center gap-2 px-1 text-sm">
                <input
                  type="checkbox"
                  data-testid="move-groups"
                  checked={groups}
                  onChange={() => setGroups((g) => !g)}
                />
                {t('desktop.move.groups')}
              </label>
            )}
          </>
        )}
        <div class="flex justify-center">
          <button
            type="button"
            data-testid="move-close"
            class="rounded-lg px-3 py-1.5 text-sm font-medium text-accent-600 hover:bg-accent-50 dark:text-accent-300 dark:hover:bg-dark-700"
            onClick={onClose}
          >
            {anyDone ? t('common.close') : t('desktop.move.later')}
          </button>
        </div>
      </div>
    </div>
  );
}

export async function showMoveScreen(): Promise<void> {
  const container = moveContainer;
  if (!container) return;
  let stored: unknown;
  try {
    stored = (await local().get('language')).language;
  } catch {
    stored = undefined;
  }
  const language = resolveLanguage(stored);
  const close = () => render(null, container);
  // A fresh screen each time: the profiles are read again.
  render(null, container);
  render(<MoveScreen language={language} themeClass={currentThemeClass()} onClose={close} />, container);
}

export async function offerMove(): Promise<void> {
  let profiles: ExtensionProfile[];
  try {
    profiles = await readExtensionProfiles();
  } catch {
    profiles = [];
  }
  if (profiles.length === 0) return;
  setHostOption({
    label: () => translator(document.documentElement.lang)('desktop.move.row.label'),
    sub: () => translator(document.documentElement.lang)('desktop.move.row.sub'),
    run: () => showMoveScreen(),
  });
  try {
    if ((await local().get(MOVE_OFFERED_KEY))[MOVE_OFFERED_KEY] !== undefined) return;
    if (await hasVault()) return;
    if ((await listAccounts()).length > 0) return;
    await local().set({ [MOVE_OFFERED_KEY]: true });
    await showMoveScreen();
  } catch {
    // Offered another time.
  }
}
