import { Plus, TriangleAlert } from 'lucide-preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { translator } from '../i18n';
import { themeClassName } from '../theme';
import { FeedbackHost } from '../ui/FeedbackHost';
import { toast } from '../ui/feedback';
import { setGroupOrder } from '../accounts/operations';
import { AddAccountDialog } from '../add/AddAccountDialog';
import { filterHides, saveFromSheet } from '../add/save';
import { OnboardingGuide, type OnboardingPath } from '../add/onboarding';
import { guideActions } from '../add/onboarding-actions';
import { importFileInput, openImportFile, openPasteLinks, type Imported } from '../add/import-open';
import { ImportProgress } from '../import/ImportProgress';
import { isMakerSite } from '../add/sites';
import { useEscape } from '../ui/escape';
import { AppFooter, ContextMenu, faqUrl, openInBrowser, SearchBox } from '../ui/widgets';
import { createAccountActions } from './actions';
import { isPrintableKey, useTypeToSearch } from './type-to-search';
import { useRowDrag } from './use-row-drag';
import { useRowMenu } from './use-row-menu';
import { useAccountSheets } from './use-account-sheets';
import { MainHeader } from './header';
import { MainSettings } from './settings-view';
import { useGroupFilter } from './use-group-filter';
import { useAddSheet, useDialogOpen, usePopoutSite } from './use-screen-state';
import { EditAccountDialog } from './edit';
import { ShareDialog } from '../share/ShareDialog';
import { startSelection, toggleAllShown, toggleSelected, type Selection } from './selection';
import { SelectionBar } from './selection-bar';
import { listAccounts } from './accounts-source';
import { GroupTabs } from './groups';
import { listGroups, listViewState, shownAccounts } from './list';
import { type AccountRecord } from './records';
import { useVaultStatus } from '../vault/ui/status';
import { VaultLockedScreen, useVaultPrompt } from './vault-screens';
import { VaultPromptBanner } from '../vault/ui/VaultPromptBanner';
import { VaultSetupDialog } from '../vault/ui/VaultSetupDialog';
import { errorText } from '../shell/guard';
import { BackupReminderBanner } from '../backup/BackupReminderBanner';
import { recordManualBackup } from '../backup/reminder';
import { offeredSnapshot } from '../backup/restore';
import { useAccountList } from './use-account-list';
import { usePreferences } from './use-preferences';
import { useClock } from './use-clock';
import { AccountListPane, rowActions, RowBlocks, showSuggestedBlock } from './list-pane';
import { useSiteSuggestion } from './use-site-suggestion';
import { useBackupReminder, useSnapshotList } from './use-backups';

export { AccountListPane, isPrintableKey, RowBlocks, showSuggestedBlock, useAccountList };

// ---- the screen ---------------------------------------------------------------------------

function Banner({ tone, children }: { tone: 'error' | 'warn'; children: preact.ComponentChildren }) {
  const colours =
    tone === 'error'
      ? 'border-red-200 bg-red-50 text-red-800 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200'
      : 'border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200';
  return (
    <div
      data-ui="banner"
      role={tone === 'error' ? 'alert' : 'status'}
      class={`mx-3 mb-2 flex gap-2 rounded-xl border px-3 py-2 text-sm ${colours}`}
    >
      <TriangleAlert size={16} class="mt-0.5 shrink-0" aria-hidden="true" />
      <div class="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export function MainScreen() {
  const { prefs, ready, store, apply } = usePreferences();
  const vault = useVaultStatus();
  // Unknown counts as locked: no account is read before the vault says so.
  const locked = vault.enabled === null || (vault.enabled && vault.locked);
  const list = useAccountList(locked);
  const [clockMayCheck, setClockMayCheck] = useState(false);
  const clock = useClock(clockMayCheck);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [selection, setSelection] = useState<Selection | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const t = translator(prefs.language);

  const { group, chooseGroup } = useGroupFilter(list, locked);
  const site = usePopoutSite();

  const suggestedId = useSiteSuggestion(site, list.accounts, prefs.suggestions);

  useEffect(() => {
    if (list.loaded && list.accounts.length === 0) setQuery('');
  }, [list.loaded, list.accounts.length]);

  const groups = useMemo(() => listGroups(list.accounts, prefs.language), [list.accounts, prefs.language]);
  const shown = useMemo(
    () => shownAccounts(list.accounts, { group, query, order: prefs.sortOrder, language: prefs.language }),
    [list.accounts, group, query, prefs.sortOrder, prefs.language],
  );
  const ungrouped = useMemo(
    () => list.accounts.filter((a) => !(typeof a.group === 'string' && a.group.trim())).length,
    [list.accounts],
  );
  const view = listViewState({
    loading: list.loading || !ready,
    total: list.accounts.length,
    shown: shown.length,
    failed: list.error === 'load.failed',
    held: list.heldCount,
  });

  // The first drawn list, for the start-up benchmark.
  const listMarked = useRef(false);
  useEffect(() => {
    if (view !== 'list' || listMarked.current) return;
    listMarked.current = true;
    performance.mark?.('velotide-list-drawn');
  }, [view]);

  // The actions read the screen's state as it is when they finish.
  const live = useRef({ language: prefs.language, accounts: list.accounts, group, reload: list.reload, chooseGroup });
  live.current = { language: prefs.language, accounts: list.accounts, group, reload: list.reload, chooseGroup };
  const actions = useMemo(
    () =>
      createAccountActions({
        language: () => live.current.language,
        accounts: () => live.current.accounts,
        filter: () => live.current.group,
        setFilter: (value) => live.current.chooseGroup(value),
        reload: () => live.current.reload(),
        leaveSelection: () => setSelection(null),
        startSelection: (target) => setSelection(startSelection([], target)),
      }),
    [],
  );
  const groupNames = groups.map((g) => g.name);
  const { editing, setEditing, sharing, setSharing } = useAccountSheets(list, actions);
  const { menu, setMenu, onMenu, menuItems, closeMenu } = useRowMenu({
    groupNames,
    t,
    actions,
    listRef,
    setSelection,
    setSharing,
    setEditing,
  });
  useEscape(() => setSelection(null), selection !== null);

  useEffect(() => {
    if (!locked) return;
    setEditing(null);
    setSharing(null);
    setSelection(null);
    setMenu(null);
    actions.dropUndo();
  }, [locked]);

  const moveSelection = async (run: () => Promise<boolean>) => {
    if (await run()) setSelection(null);
  };

  const canDrag = prefs.sortOrder === 'manual' && query === '' && group === null && selection === null;
  const { drag, endDrag, rowDrag } = useRowDrag(canDrag, actions);

  const closeSettings = () => {
    setSettingsOpen(false);
    requestAnimationFrame(() => settingsButton.current?.focus());
  };

  const dialogOpen = useDialogOpen();
  const { adding, setAdding, scanAtOnce, openAdd } = useAddSheet();
  // The import's file input lives in the document from the start.
  useEffect(() => void importFileInput(), []);
  const [guidePath, setGuidePath] = useState<OnboardingPath | null>(null);
  const [settingUp, setSettingUp] = useState(false);
  const vaultChanged = () => {
    void vault.refresh();
    list.reload();
  };
  const reminder = useBackupReminder(
    list.loaded && !list.loading && list.error === null && list.accounts.length > 0 ? list.accounts.length : null,
  );
  // The clock warning sits at the window's foot, so it moves no rows whenever
  // its answer comes. A warning known when the screen settled keeps the
  // notices above the list away; one that comes later leaves them in place.
  const warningAtSettle = useRef<boolean | null>(null);
  const warningCovers = clock.warning !== null && warningAtSettle.current !== false;
  const showReminder = reminder.shown === true && list.error === null && !warningCovers;
  // The offer waits behind a load error, the clock warning and the reminder.
  const promptCovered = list.error !== null || warningCovers || showReminder || reminder.shown === null;
  const prompt = useVaultPrompt(list.loaded ? list.accounts.length : null, vault.enabled, promptCovered);
  const snapshots = useSnapshotList();
  const restored = () => {
    list.reload();
    snapshots.refresh();
  };
  // Today's copy may have been taken since the screen opened.
  useEffect(() => {
    if (settingsOpen) snapshots.refresh();
  }, [settingsOpen]);
  // A file or link import that came back with a result counts as a backup; a
  // QR picture's accounts do not.
  const importWith = (operation: string, open: () => Promise<Imported>) =>
    void open()
      .then(async (imported) => {
        if (!imported) return;
        const accounts = list.reload();
        if (imported !== true) return;
        reminder.hide();
        await recordManualBackup(((await accounts) ?? (await listAccounts())).length);
      })
      .catch((failure) => {
        console.error(`${operation} failed:`, failure);
        toast('error', errorText(failure));
      });
  const overlayOpen =
    menu !== null || dialogOpen || adding !== null || editing !== null || sharing !== null || settingUp;
  useTypeToSearch(searchRef, settingsOpen || overlayOpen);

  const onSearchKey = (e: KeyboardEvent) => {
    const actions = rowActions(listRef.current);
    if (e.key === 'Enter' && query !== '' && actions[0]) {
      e.preventDefault();
      actions[0].click();
    } else if (e.key === 'ArrowDown' && actions[0]) {
      e.preventDefault();
      actions[0].focus();
    }
  };

  const rowHandlers = useMemo(
    () => ({
      onEdit: (account: AccountRecord) => setEditing(account),
      onDelete: (id: string) => void actions.deleteOne(id),
      onShare: (account: AccountRecord) => setSharing(account),
    }),
    [actions],
  );
  const onToggleSelect = useCallback((id: string) => setSelection((s) => (s ? toggleSelected(s, id) : s)), []);
  const themeClass = themeClassName({ style: prefs.uiStyle, dark: prefs.darkMode });
  useEffect(() => {
    document.documentElement.classList.toggle('dark', prefs.darkMode);
  }, [prefs.darkMode]);

  const hasAccounts = list.accounts.length > 0;
  // The first account replaces the guide, whatever path was open.
  const openPath = hasAccounts ? null : guidePath;
  useEffect(() => {
    if (hasAccounts) setGuidePath(null);
  }, [hasAccounts]);
  const loadError = list.error;
  // Settled once every notice above the list (or the empty list's offer) is
  // decided: the window is shown only then, so nothing pushes the rows after
  // its first picture.
  const noticesKnown =
    list.error !== null || !list.loaded
      ? true
      : hasAccounts
        ? reminder.shown !== null && (promptCovered || prompt.known)
        : snapshots.known;
  const readyFlag = ready && !list.loading && noticesKnown ? 'true' : 'false';
  // Until the first settled picture the guide's cards do not come in: that
  // picture is the window's first.
  const settledOnce = useRef(false);
  useEffect(() => {
    if (readyFlag !== 'true') return;
    settledOnce.current = true;
    warningAtSettle.current ??= clock.warning !== null;
  }, [readyFlag]);
  useEffect(() => {
    if (readyFlag === 'true' || (vault.enabled === true && vault.locked)) setClockMayCheck(true);
  }, [readyFlag, vault.enabled, vault.locked]);
  if (locked) {
    return (
      <VaultLockedScreen
        themeClass={themeClass}
        known={vault.enabled !== null}
        ready={ready}
        prefs={prefs}
        onToggleTheme={() => store({ darkMode: !prefs.darkMode }, { darkMode: !prefs.darkMode })}
        onLanguageChange={(code) => store({ language: code }, { language: code })}
        onUnlock={vault.unlock}
        onRecovered={() => void vault.refresh()}
      />
    );
  }
  return (
    <div
      class={`${themeClass} flex h-screen w-screen flex-col overflow-hidden bg-white dark:bg-dark-900`}
      data-ready={readyFlag}
      data-testid="app-root"
    >
      <div class="flex min-h-0 flex-1 flex-col" data-ui="app-column" inert={overlayOpen || undefined}>
        <MainHeader
          title={settingsOpen ? t('header.settings') : openPath ? t(openPath.label) : t('app.title')}
          back={settingsOpen ? 'settings' : openPath ? 'guide' : null}
          onBack={settingsOpen ? closeSettings : () => setGuidePath(null)}
          darkMode={prefs.darkMode}
          onToggleDark={() => {
            const dark = !prefs.darkMode;
            store({ darkMode: dark }, { darkMode: dark });
          }}
          language={prefs.language}
          settingsOpen={settingsOpen}
          settingsButton={settingsButton}
          onSettings={() => (settingsOpen ? closeSettings() : setSettingsOpen(true))}
          t={t}
        />

        {!settingsOpen && hasAccounts && (
          <div class="px-3 pt-3 pb-2" data-ui="toolbar">
            <SearchBox
              value={query}
              onChange={setQuery}
              placeholder={t('search.placeholder')}
              clearLabel={t('search.clear')}
              inputRef={searchRef}
              onKeyDown={onSearchKey}
            />
          </div>
        )}

        <div class="flex min-h-0 flex-1 flex-col overflow-y-auto" data-ui="list-pane">
          {loadError && (
            <div class="pt-2">
              <Banner tone="error">{t(loadError)}</Banner>
            </div>
          )}
          {settingsOpen ? (
            <MainSettings
              prefs={prefs}
              store={store}
              apply={apply}
              clock={clock}
              vault={vault}
              onSetUpVault={() => setSettingUp(true)}
              onVaultChanged={vaultChanged}
              onImportComplete={() => {
                reminder.hide();
                list.reload();
              }}
              onExportComplete={reminder.hide}
              backups={snapshots.backups}
              onRestored={restored}
              t={t}
            />
          ) : (
            <>
              {!list.loading && (groups.length > 0 || group !== null) && (
                <GroupTabs
                  groups={groups}
                  ungroupedCount={ungrouped}
                  totalCount={list.accounts.length}
                  active={group}
                  onChange={chooseGroup}
                  onCreate={() => void actions.createGroup()}
                  onRename={(name) => void actions.renameGroupAsk(name)}
                  onDelete={(name) => void actions.deleteGroupAsk(name)}
                  onDropAccount={
                    drag.id !== null
                      ? (value) => {
                          const dragged = drag.id!;
                          endDrag();
                          void actions.moveAccounts([dragged], value);
                        }
                      : undefined
                  }
                  onReorder={(names) =>
                    void setGroupOrder(names).catch((error) => {
                      console.error('Could not save the group order:', error);
                      toast('error', t('accounts.reorderFailed'));
                    })
                  }
                  language={prefs.language}
                />
              )}
              {list.heldCount > 0 && hasAccounts && <Banner tone="warn">{t('held.banner', list.heldCount)}</Banner>}
              {showReminder && (
                <BackupReminderBanner
                  language={prefs.language}
                  onExport={() => {
                    reminder.hide();
                    setSettingsOpen(true);
                  }}
                  onDismiss={reminder.hide}
                />
              )}
              {prompt.shown && !promptCovered && (
                <VaultPromptBanner
                  language={prefs.language}
                  onEnable={() => {
                    prompt.hide();
                    setSettingUp(true);
                  }}
                  onDismiss={prompt.hide}
                />
              )}
              <AccountListPane
                view={view}
                accounts={shown}
                totalCount={list.accounts.length}
                prefs={prefs}
                query={query}
                group={group}
                suggestedId={suggestedId}
                currentSite={site}
                heldCount={list.heldCount}
                failed={list.error === 'load.failed'}
                onRetry={list.reload}
                onClearFilters={() => {
                  setQuery('');
                  chooseGroup(null);
                }}
                onMenu={onMenu}
                rowHandlers={rowHandlers}
                selection={selection}
                onToggleSelect={onToggleSelect}
                drag={rowDrag}
                listRef={listRef}
                searchRef={searchRef}
                offer={offeredSnapshot(snapshots.backups)}
                onRestored={restored}
                onImport={() => importWith('Import', openImportFile)}
                guide={
                  <OnboardingGuide
                    language={prefs.language}
                    openPath={openPath}
                    onOpenPath={setGuidePath}
                    onBack={() => setGuidePath(null)}
                    canScanPage={!isMakerSite(site)}
                    still={!settledOnce.current}
                    {...guideActions(openAdd, importWith)}
                  />
                }
              />
              {!hasAccounts && view !== 'loading' && (
                <div class="mt-auto">
                  <AppFooter
                    language={prefs.language}
                    onLanguageChange={(code) => store({ language: code }, { language: code })}
                  />
                </div>
              )}
            </>
          )}
        </div>
        {!settingsOpen && clock.warning !== null && !loadError && (
          // Clear of the add button, which floats over the window's foot corner.
          <div class="pe-14 pt-2" data-ui="foot-notices" data-testid="clock-warning">
            <Banner tone="warn">
              <p>
                {t(
                  clock.status?.corrected ? 'warning.clockOff' : 'warning.clockOffUncorrected',
                  Math.max(1, Math.round(clock.warning / 60)),
                )}
              </p>
              <div class="mt-1.5 flex gap-3">
                <button
                  type="button"
                  class="font-semibold underline-offset-2 hover:underline"
                  onClick={() => openInBrowser(faqUrl(prefs.language, 'time-sync'))}
                >
                  {t('warning.howToFix')}
                </button>
                <button type="button" class="opacity-80 hover:underline" onClick={clock.dismiss}>
                  {t('warning.dismiss')}
                </button>
              </div>
            </Banner>
          </div>
        )}
        {selection && !settingsOpen && (
          <SelectionBar
            selection={selection}
            shown={shown}
            groups={groupNames}
            language={prefs.language}
            onClose={() => setSelection(null)}
            onToggleAll={() => setSelection((s) => (s ? toggleAllShown(s, shown) : s))}
            onDelete={() => void actions.deleteSelected(selection)}
            onMove={(name) => void moveSelection(() => actions.moveAccounts([...selection.ids], name))}
            onNewGroup={() => void moveSelection(() => actions.moveToNewGroup([...selection.ids]))}
          />
        )}
      </div>
      {!settingsOpen && hasAccounts && adding === null && selection === null && (
        <button
          type="button"
          class="fixed bottom-4 end-4 z-10 inline-flex h-12 w-12 items-center justify-center rounded-full bg-accent-600 text-white shadow-lg transition-colors hover:bg-accent-700 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-500"
          aria-label={t('accounts.addAccount')}
          title={t('accounts.addAccount')}
          onClick={() => openAdd('qr')}
          data-testid="add-account-button"
        >
          <Plus size={22} aria-hidden="true" />
        </button>
      )}
      {adding !== null && (
        <AddAccountDialog
          language={prefs.language}
          initialTab={adding}
          scanScreen={scanAtOnce}
          groups={groups.map((g) => g.name)}
          defaultGroup={group ?? ''}
          onClose={() => setAdding(null)}
          onImport={() => {
            setAdding(null);
            importWith('Import', openImportFile);
          }}
          onPasteLinks={() => {
            setAdding(null);
            importWith('Paste links', openPasteLinks);
          }}
          onAdd={(records, batch, skipped) =>
            saveFromSheet(records, batch, skipped, {
              language: prefs.language,
              onSaved: (first) => {
                list.reload();
                if (filterHides(group, first)) chooseGroup(null);
              },
            })
          }
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems()} onClose={closeMenu} />}
      {editing && (
        <EditAccountDialog
          account={editing}
          language={prefs.language}
          groups={groupNames}
          accounts={list.accounts}
          onClose={() => setEditing(null)}
          onSave={actions.saveEdit}
        />
      )}
      {sharing && <ShareDialog account={sharing} language={prefs.language} onClose={() => setSharing(null)} />}
      {settingUp && (
        <VaultSetupDialog language={prefs.language} onClose={() => setSettingUp(false)} onEnabled={vaultChanged} />
      )}
      <ImportProgress language={prefs.language} />
      <FeedbackHost />
    </div>
  );
}
