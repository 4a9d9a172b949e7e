// The palette, and the unlock it waits for, are the top of the window. The
// full-window screens of the shell (shortcut, move, scanner) are set aside
// meanwhile, kept as they were, and come back once the palette is done; the
// unlock screen's password field takes the keyboard while the palette waits.
import { moveContainer } from '../import/move/move';
import { scannerContainer } from './scanner';
import { endShortcutRecording, shortcutContainer } from '../palette/shortcut';
import { desktopState } from './state';
import { DEVICE_UNLOCK_LAYER } from '../vault/device-unlock/screen';

/** Above every other layer of the page, the in-window device unlock screen included. */
export const PALETTE_LAYER = DEVICE_UNLOCK_LAYER + 100;

export const UNLOCK_FIELD_ID = 'vault-unlock-password';
// The locked main screen is normally drawn long before; right after a lock
// it may still be on its way.
export const UNLOCK_FIELD_WAIT_MS = 3000;

let aside = false;
let focusBack: HTMLElement | null = null;

function screens(): HTMLElement[] {
  return [shortcutContainer, moveContainer, scannerContainer].filter((c): c is HTMLElement => c !== null);
}

export function screensAside(): boolean {
  return aside;
}

/** Sets the screens aside while the palette is open or waits for an unlock, and brings them back after. */
export function syncScreenLayers(): void {
  const wanted = desktopState.paletteOpen || desktopState.paletteWanted;
  if (wanted === aside) return;
  aside = wanted;
  const all = screens();
  if (wanted) {
    // A recording screen would take the palette's keys and leave the shortcut off.
    endShortcutRecording();
    const active = document.activeElement;
    focusBack = active instanceof HTMLElement && all.some((c) => c.contains(active)) ? active : null;
    for (const c of all) c.hidden = true;
    return;
  }
  for (const c of all) c.hidden = false;
  const back = focusBack;
  focusBack = null;
  if (back?.isConnected) back.focus();
}

function unlockField(): HTMLInputElement | null {
  const field = document.getElementById(UNLOCK_FIELD_ID);
  return field instanceof HTMLInputElement ? field : null;
}

/**
 * Focuses the unlock screen's password field while the palette waits for the
 * vault, as soon as the field is there (within the time given): the window
 * must not show with the keyboard on the page body.
 */
export function focusUnlockField(timeoutMs = UNLOCK_FIELD_WAIT_MS): Promise<boolean> {
  const take = (): boolean => {
    const field = unlockField();
    if (!field || !desktopState.paletteWanted) return false;
    if (document.activeElement !== field) field.focus();
    return document.activeElement === field;
  };
  if (!desktopState.paletteWanted) return Promise.resolve(false);
  if (take()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const finish = (taken: boolean) => {
      observer.disconnect();
      clearTimeout(timer);
      resolve(taken);
    };
    const observer = new MutationObserver(() => {
      if (!desktopState.paletteWanted) finish(false);
      else if (unlockField()) finish(take());
    });
    const timer = setTimeout(() => finish(false), timeoutMs);
    observer.observe(document.body, { childList: true, subtree: true });
  });
}
