import { beforeEach, describe, expect, it, vi } from 'vitest';

type I18n = typeof import('./index');
type Desktop = typeof import('./desktop');
type Wording = typeof import('./wording');
let i18n: I18n;
let desktop: Desktop;
let wording: Wording;

beforeEach(async () => {
  vi.resetModules();
  i18n = await import('./index');
  desktop = await import('./desktop');
  wording = await import('./wording');
});

const t = (key: string, ...args: unknown[]) => i18n.translate('en', key, ...args);

describe('desktop wording tables', () => {
  it('have the key counts and every column as long as the keys', () => {
    const tables = {
      REWORDED_STRINGS: [wording.REWORDED_STRINGS, 22],
      MOVE_STRINGS: [wording.MOVE_STRINGS, 12],
      SCANNER_STRINGS: [wording.SCANNER_STRINGS, 5],
      DESKTOP_STRINGS: [wording.DESKTOP_STRINGS, 81],
    } as const;
    for (const [name, [table, count]] of Object.entries(tables)) {
      expect(table.keys.length, name).toBe(count);
      expect(new Set(table.keys).size, name).toBe(count);
      for (const [code, column] of Object.entries(table)) {
        if (code === 'keys') continue;
        expect((column as string[]).length, `${name}.${code}`).toBe(count);
        expect(
          (column as string[]).every((s) => s !== ''),
          `${name}.${code}`,
        ).toBe(true);
      }
    }
    expect(Object.keys(wording.DEVICE_UNLOCK_STRINGS.en ?? {})).toEqual([
      'vault.passkey.title',
      'vault.passkey.add',
      'vault.passkey.remove',
      'vault.passkey.unlockButton',
    ]);
    expect(Object.keys(wording.DEVICE_UNLOCK_SCREEN_STRINGS.en ?? {})).toEqual([
      'desktop.touchid.hint',
      'desktop.touchid.usePassword',
      'desktop.touchid.retry',
    ]);
    expect(wording.DESKTOP_KEYS.length).toBe(96);
  });

  it('maps a column to its keys, and a missing column to nothing', () => {
    const column = wording.tableColumn(wording.MOVE_STRINGS, 'en');
    expect(Object.keys(column)).toEqual(wording.MOVE_STRINGS.keys);
    expect(column['desktop.move.count']).toBe('Accounts: {0}');
    expect(wording.tableColumn(wording.MOVE_STRINGS, 'zz')).toEqual({});
    expect(wording.tableColumn(wording.MOVE_STRINGS, 'keys')).toEqual({});
  });

  it('gives a language without its columns the English desktop texts only', () => {
    const words = wording.desktopWording('de');
    expect(Object.keys(words)).toEqual(wording.DESKTOP_STRINGS.keys);
    expect(words['desktop.menu.quit']).toBe('Quit Velotide');
  });
});

describe('applyTouchIdStrings', () => {
  it('replaces the browser wording and adds the desktop keys to English', () => {
    expect(t('vault.passkey.add')).toBe('Add a passkey');
    expect(t('desktop.menu.quit')).toBe('desktop.menu.quit');
    desktop.applyTouchIdStrings();
    expect(t('vault.passkey.add')).toBe('Turn on fingerprint or login password');
    expect(t('settings.sectionBrowser')).toBe('Suggestions');
    expect(t('scan.errorBody')).toBe('Close the scanner, open it again and try once more.');
    expect(t('desktop.touchid.usePassword')).toBe('Use password');
    expect(t('desktop.menu.quit')).toBe('Quit Velotide');
    expect(t('desktop.ui.screen.ask')).toBe(
      'Velotide can read the screen only in an X11 session. Log in with an X11 session, then try again.',
    );
    expect(t('select.deleteBody', 'A, B')).toBe('These accounts will be removed from this computer: A, B');
    expect(t('desktop.update.body')).toBe('Version {version} is ready to install. Your codes stay as they are.');
    expect(t('desktop.ui.shortcut.recording', 'Shift+Super+2')).toBe(
      'Press the new shortcut. Esc cancels; Backspace goes back to Shift+Super+2.',
    );
  });

  it('leaves English with its 535 keys plus the 96 desktop keys, 31 of the old ones reworded', async () => {
    const { TABLE_KEYS } = await import('./keys');
    const before = { ...i18n.ENGLISH };
    desktop.applyTouchIdStrings();
    const after = i18n.ENGLISH;
    expect(Object.keys(after).length).toBe(631);
    expect(new Set(Object.keys(after))).toEqual(new Set([...TABLE_KEYS, ...wording.DESKTOP_KEYS]));
    const reworded = TABLE_KEYS.filter((k) => before[k] !== after[k]);
    expect(reworded.length).toBe(31);
    expect(new Set(reworded)).toEqual(
      new Set([
        ...wording.REWORDED_STRINGS.keys,
        ...wording.SCANNER_STRINGS.keys,
        ...Object.keys(wording.DEVICE_UNLOCK_STRINGS.en ?? {}),
      ]),
    );
  });

  it('changes nothing when run again', () => {
    desktop.applyTouchIdStrings();
    const once = JSON.stringify(i18n.ENGLISH);
    desktop.applyTouchIdStrings();
    expect(JSON.stringify(i18n.ENGLISH)).toBe(once);
  });

  it("merges a language's own columns over the English desktop texts", () => {
    const keys = wording.DESKTOP_STRINGS.keys;
    const english = wording.DESKTOP_STRINGS.en ?? [];
    const german = keys.map((k, i) => (k === 'desktop.menu.quit' ? 'Velotide beenden' : english[i]));
    Object.assign(wording.DESKTOP_STRINGS, { de: german });
    Object.assign(wording.DEVICE_UNLOCK_STRINGS, { de: { 'vault.passkey.add': 'Touch ID einschalten' } });
    const table: Record<string, string> = { 'vault.passkey.add': 'Passkey hinzufügen' };
    wording.mergeDesktopWording('de', table);
    expect(table['desktop.menu.quit']).toBe('Velotide beenden');
    expect(table['vault.passkey.add']).toBe('Touch ID einschalten');
    expect(table['desktop.update.ok']).toBe('OK');
    // No device unlock screen texts were given for this language.
    expect(table['desktop.touchid.hint']).toBeUndefined();
  });

  it('leaves a table alone when its language has no Touch ID texts', () => {
    const table: Record<string, string> = { 'vault.passkey.add': 'Passkey hinzufügen' };
    wording.mergeDesktopWording('de', table);
    expect(table).toEqual({ 'vault.passkey.add': 'Passkey hinzufügen' });
  });
});
