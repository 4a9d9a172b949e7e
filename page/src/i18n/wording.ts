import { isLanguageCode, type LanguageCode } from './languages';

// Desktop wording merged over the locale tables: desktop wording for keys whose
// browser wording would be wrong here, the device unlock's labels, and desktop-only keys.

type Columns = Partial<Record<LanguageCode, readonly string[]>>;

/** Text i of a language column belongs to key i. */
export type ColumnTable = { keys: readonly string[] } & Columns;

// Desktop wording of existing keys.
export const REWORDED_STRINGS: ColumnTable = {
  keys: [
    'settings.sectionBrowser',
    'settings.suggested',
    'settings.suggestedHint',
    'vault.settings.autoLockBrowser',
    'vault.prompt.text',
    'vault.setup.why1',
    'vault.setup.why2',
    'vault.setup.why3',
    'vault.recovery.text',
    'vault.passkey.hint',
    'vault.passkey.unsupported',
    'warning.clockOffUncorrected',
    'onboarding.page.scan',
    'addAccount.errorNoQrScreen',
    'addAccount.errorScreenHint',
    'select.deleteBody',
    'cloud.startOverBody',
    'cloud.thisBrowser',
    'cloud.otherBrowser',
    'cloud.turnOffBody',
    'cloud.setup.text',
    'cloud.setup.taken',
  ],
  en: [
    'Suggestions',
    'Suggest the account for the site or app',
    'Highlights the matching account and remembers which one you use on each site and in each app. Turning this off also erases what was remembered.',
    'When the app quits',
    'Right now anyone who can use this computer can open Velotide and read your codes.',
    'Anyone who can use your computer can open Velotide and read your codes. With a password, they cannot.',
    'If a virus copies your files, your codes stay scrambled and useless to it.',
    'Then your fingerprint or your computer’s login password can unlock them, so you rarely need to type this password.',
    'This code is the only way back in if you forget your password. Write it down or save the file somewhere safe — not on this computer.',
    'Unlock with your fingerprint or your computer’s login password instead of typing this password. This password and your recovery code keep working.',
    'This computer cannot unlock with a fingerprint or the login password.',
    'Your device clock is about {0} min off — too far out for us to adjust safely. Turn on automatic time in your system settings, then reopen the app.',
    'Scan the QR code on screen',
    'No QR code on screen. Show the page with the QR code, keep the whole code visible, then try again — or upload an image.',
    "Couldn't capture the screen: the desktop did not let Velotide read it. Try again — or upload an image.",
    'These accounts will be removed from this computer: {0}',
    "The copies made with the old code will be deleted: without that code nobody can open them, us included. You then get a new code, and this computer's accounts are backed up again.",
    'this computer',
    'another device',
    'Every copy on our server is deleted, including the ones sent from your other devices, and they stop backing up too. The accounts on this computer stay as they are.',
    'Your accounts are encrypted with this code before they leave this computer. It is never sent to us, so we cannot open your copies — or recover them if the code is lost. On any other computer or browser you will need to type it.',
    "Cloud backup was just turned on from another device. Enter that device's backup recovery code in Settings instead.",
  ],
};

// The move from the companion extension.
export const MOVE_STRINGS: ColumnTable = {
  keys: [
    'desktop.move.title',
    'desktop.move.intro',
    'desktop.move.count',
    'desktop.move.locked',
    'desktop.move.password',
    'desktop.move.move',
    'desktop.move.moved',
    'desktop.move.none',
    'desktop.move.later',
    'desktop.move.groups',
    'desktop.move.row.label',
    'desktop.move.row.sub',
  ],
  en: [
    'Move from the Chrome extension',
    'Bring your codes over from the Velotide extension in one step. The extension stays as it is.',
    'Accounts: {0}',
    'Password-protected',
    "The extension's password",
    'Move here',
    'Moved',
    'No Velotide extension found in Chrome, Chromium, Brave, Edge or Vivaldi on this computer.',
    'Not now',
    'Keep each profile as its own group',
    'In the Chrome extension',
    'Move your accounts from Chrome on this computer',
  ],
};

// Camera scanner wording for this desktop.
export const SCANNER_STRINGS: ColumnTable = {
  keys: ['scan.waitingHint', 'scan.systemBody', 'scan.lockedBody', 'scan.uploadHint', 'scan.errorBody'],
  en: [
    'The camera is taking a while to start. If nothing shows, close any other app that uses it.',
    'The system did not let Velotide open the camera. Check that it is connected and that no other app is using it, then press “Try again”.',
    'Go back, unlock your codes, then scan again.',
    'You can also drop a picture of the code anywhere in this window, or paste it with Ctrl+V.',
    'Close the scanner, open it again and try once more.',
  ],
};

// Texts only the desktop has.
export const DESKTOP_STRINGS: ColumnTable = {
  keys: [
    'desktop.ui.palette.allowTyping',
    'desktop.ui.palette.allow',
    'desktop.ui.palette.type',
    'desktop.ui.palette.copy',
    'desktop.ui.palette.alsoUsed',
    'desktop.ui.palette.noAccounts',
    'desktop.ui.palette.noMatch',
    'desktop.ui.palette.changeShortcut',
    'desktop.ui.shortcut.title',
    'desktop.ui.shortcut.section',
    'desktop.ui.shortcut.label',
    'desktop.ui.shortcut.recording',
    'desktop.ui.shortcut.hint',
    'desktop.ui.shortcut.hintCopy',
    'desktop.ui.shortcut.backTo',
    'desktop.ui.shortcut.reset',
    'desktop.ui.shortcut.unavailable',
    'desktop.ui.hotkey.needModifier',
    'desktop.ui.hotkey.cmdOnly',
    'desktop.ui.hotkey.system',
    'desktop.ui.hotkey.taken',
    'desktop.ui.cancelled',
    'desktop.ui.touchid.lockout',
    'desktop.ui.touchid.missing',
    'desktop.ui.touchid.on',
    'desktop.ui.touchid.onUse',
    'desktop.ui.touchid.later',
    'desktop.ui.touchid.retype',
    'desktop.ui.touchid.reasonUnlock',
    'desktop.ui.touchid.reasonLink',
    'desktop.ui.touchid.reasonPassword',
    'desktop.ui.password.title',
    'desktop.ui.password.body',
    'desktop.ui.password.placeholder',
    'desktop.ui.password.next',
    'desktop.ui.password.later',
    'desktop.ui.password.again',
    'desktop.ui.password.set',
    'desktop.ui.password.cancel',
    'desktop.ui.password.tooShort',
    'desktop.ui.password.mismatch',
    'desktop.ui.password.done',
    'desktop.ui.saved',
    'desktop.ui.scan.notTotp',
    'desktop.ui.scan.none',
    'desktop.ui.screen.ask',
    'desktop.ui.screen.restart',
    'desktop.move.skipped',
    'desktop.move.unreadable',
    'desktop.menu.open',
    'desktop.menu.insert',
    'desktop.menu.insertOff',
    'desktop.menu.scan',
    'desktop.menu.lock',
    'desktop.menu.move',
    'desktop.menu.shortcut',
    'desktop.menu.typing',
    'desktop.menu.updates',
    'desktop.menu.login',
    'desktop.menu.quit',
    'desktop.update.title',
    'desktop.update.body',
    'desktop.update.install',
    'desktop.update.later',
    'desktop.update.upToDate',
    'desktop.update.failed',
    'desktop.update.ok',
    'desktop.update.manual',
    'desktop.update.notStarted',
    'desktop.ui.loginOffer.title',
    'desktop.ui.loginOffer.body',
    'desktop.ui.loginOffer.yes',
    'desktop.ui.loginOffer.no',
    'desktop.ui.moveToApplications',
    'desktop.ui.setAside',
    'desktop.update.unreachable',
    'desktop.ui.lockNoPassword',
    'desktop.ui.noBrowser',
    'desktop.ui.touchid.keyring',
    'desktop.ui.palette.sitesOff',
    'desktop.ui.palette.turnOn',
  ],
  en: [
    'Codes are copied: typing them in needs an X11 session with the XTEST extension, which this session lacks.',
    'Allow',
    'type',
    'copy',
    'Also used in {0}',
    'No accounts yet. Add one from the main window.',
    'Nothing found',
    'Change the shortcut',
    'Keyboard shortcut',
    'Quick insert',
    'Insert a code',
    'Press the new shortcut. Esc cancels; Backspace goes back to {0}.',
    'Press it in any app: the account for that app or site comes first, and Enter types its code where you were.',
    'Press it in any app: the account for that app comes first, and Enter copies its code.',
    'Back to {0}',
    'Reset',
    'The system did not give this shortcut to Velotide. Another app may be using it. Choose another one.',
    'Use at least one of Super, Alt or Ctrl, or a function key.',
    'Super with one key belongs to the desktop (Super+E, Super+L…). Add Shift, Alt or Ctrl.',
    'The desktop uses that shortcut itself. Choose another one.',
    'That shortcut is taken by the desktop or another app.',
    'Cancelled.',
    'Too many fingers did not match. Unlock with your computer’s login password, then the fingerprint works again.',
    'The key that lets your fingerprint or login password open these codes is not on this computer. Unlock with your password, then turn it on again in Settings.',
    'Unlocking with your fingerprint or login password is on.',
    'Unlocking with your fingerprint or login password is on. Use it to open your codes.',
    'You can turn on unlocking with your fingerprint or login password later in Settings.',
    'Type your password again to turn on unlocking with your fingerprint or login password.',
    'unlock your codes',
    'turn on unlocking your codes with your fingerprint or login password',
    'finish setting your password',
    'Choose a password for your codes',
    'Your fingerprint or login password still unlocks your codes. This password opens them when those can’t, and Settings asks for it before changing protection. Your recovery code keeps working.',
    'At least 8 characters',
    'Next',
    'Later',
    'Type the password again',
    'Set password',
    'Cancel',
    'Use at least 8 characters. You will be asked again next time you unlock.',
    'The passwords did not match. You will be asked again next time you unlock.',
    'Password set. Your fingerprint or login password still unlocks your codes.',
    'Saved to Downloads: {0}',
    'The QR code on screen is not a 2FA code.',
    'No QR code found on screen. Open the page that shows it and try again.',
    'Velotide can read the screen only in an X11 session. Log in with an X11 session, then try again.',
    "Velotide still can't read the screen. Log out, choose an X11 session when you log in, then open Velotide again.",
    '{0} could not be opened and stayed in the extension.',
    '{0} was changing this profile while it was read. Quit {0} and try again.',
    'Open Velotide',
    'Insert a Code…',
    '(not active: used by another app)',
    'Scan QR Code on Screen',
    'Lock',
    'Move from the Chrome Extension…',
    'Change Shortcut…',
    'Typing Codes Needs an X11 Session with XTEST',
    'Check for Updates…',
    'Open at Login',
    'Quit Velotide',
    'A new version of Velotide is available',
    'Version {version} is ready to install. Your codes stay as they are.',
    'Install and Restart',
    'Later',
    'Velotide is up to date.',
    'Could not update Velotide.',
    'OK',
    'Version {version} is available, but this copy of Velotide cannot update itself.',
    'The new version could not start, so Velotide went back to the version you had.',
    'Open Velotide when you log in?',
    'Then {0} works right after you log in. You can change this in the tray menu.',
    'Open at Login',
    'Not Now',
    'Velotide is running from a temporary place (an AppImage, a removable disk or a temporary folder), so it cannot open at login. Move it to a permanent folder first.',
    'The unreadable codes file was kept as {0}.',
    'Velotide could not reach its update server. Check the internet connection, then try again.',
    'No password is set, so there is nothing to lock. Turn on password protection in Settings → Security.',
    'No web browser opened the page. Choose a default web browser in your system settings, then try again.',
    'The keyring could not keep the unlock key. Check that your desktop has a default keyring and that it is unlocked, then try again.',
    'Turn on accessibility so that the site open in your browser comes first.',
    'Turn on',
  ],
};

export const DEVICE_UNLOCK_STRINGS: Partial<Record<LanguageCode, Readonly<Record<string, string>>>> = {
  en: {
    'vault.passkey.title': 'Fingerprint or login password',
    'vault.passkey.add': 'Turn on fingerprint or login password',
    'vault.passkey.remove': 'Turn off fingerprint or login password',
    'vault.passkey.unlockButton': 'Unlock with fingerprint or login password',
  },
};

export const DEVICE_UNLOCK_SCREEN_STRINGS: Partial<Record<LanguageCode, Readonly<Record<string, string>>>> = {
  en: {
    'desktop.touchid.hint': 'Touch the sensor to unlock your codes.',
    'desktop.touchid.usePassword': 'Use password',
    'desktop.touchid.retry': 'Try again',
  },
};

/**
 * One language's desktop wording, kept in a module of its own
 * (wording/<code>.ts) and loaded together with the language's table. The
 * columns follow the keys of the tables of the same name.
 */
export type LanguageWording = {
  REWORDED_STRINGS: readonly string[];
  MOVE_STRINGS: readonly string[];
  SCANNER_STRINGS: readonly string[];
  DESKTOP_STRINGS: readonly string[];
  DEVICE_UNLOCK_STRINGS: Readonly<Record<string, string>>;
  DEVICE_UNLOCK_SCREEN_STRINGS: Readonly<Record<string, string>>;
};

/** Puts a language's wording module into the column and record tables. */
export function installWording(code: string, words: LanguageWording): void {
  if (!isLanguageCode(code) || code === 'en') return;
  const columns: [ColumnTable, readonly string[]][] = [
    [REWORDED_STRINGS, words.REWORDED_STRINGS],
    [MOVE_STRINGS, words.MOVE_STRINGS],
    [SCANNER_STRINGS, words.SCANNER_STRINGS],
    [DESKTOP_STRINGS, words.DESKTOP_STRINGS],
  ];
  for (const [table, column] of columns) {
    // A column of the wrong length would shift every text onto another key.
    if (column.length !== table.keys.length) throw new Error(`Desktop wording of ${code} does not fit its table`);
  }
  for (const [table, column] of columns) (table as Columns)[code] = column;
  DEVICE_UNLOCK_STRINGS[code] = words.DEVICE_UNLOCK_STRINGS;
  DEVICE_UNLOCK_SCREEN_STRINGS[code] = words.DEVICE_UNLOCK_SCREEN_STRINGS;
}

export function tableColumn(table: ColumnTable, code: string): Record<string, string> {
  const column = isLanguageCode(code) && Object.hasOwn(table, code) ? table[code] : undefined;
  const out: Record<string, string> = {};
  if (!column) return out;
  table.keys.forEach((key, i) => {
    out[key] = column[i];
  });
  return out;
}

export function desktopWording(code: string): Record<string, string> {
  return {
    ...tableColumn(DESKTOP_STRINGS, 'en'),
    ...tableColumn(REWORDED_STRINGS, code),
    ...tableColumn(MOVE_STRINGS, code),
    ...tableColumn(SCANNER_STRINGS, code),
    ...tableColumn(DESKTOP_STRINGS, code),
  };
}

/** Every key the desktop wording adds to the locale tables, in order. */
export const DESKTOP_KEYS: readonly string[] = [
  ...MOVE_STRINGS.keys,
  ...DESKTOP_STRINGS.keys,
  ...Object.keys(DEVICE_UNLOCK_SCREEN_STRINGS.en ?? {}),
];

/** Copies the desktop wording into one table, in place; a language without device unlock texts stays as it is. */
export function mergeDesktopWording(code: string, table: Record<string, string>): void {
  if (!isLanguageCode(code)) return;
  const touchId = Object.hasOwn(DEVICE_UNLOCK_STRINGS, code) ? DEVICE_UNLOCK_STRINGS[code] : undefined;
  if (!touchId) return;
  const screen = Object.hasOwn(DEVICE_UNLOCK_SCREEN_STRINGS, code) ? DEVICE_UNLOCK_SCREEN_STRINGS[code] : undefined;
  Object.assign(table, touchId, screen ?? {}, desktopWording(code));
}
