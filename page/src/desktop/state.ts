import type { Target } from '../native';

// Flags shared by the desktop shell and the screens it lays over the page.
export interface DesktopState {
  busy: boolean;
  fileDialog: boolean;
  paletteWanted: boolean;
  paletteOpen: boolean;
  target: Target | null;
  canType: boolean;
  siteSettled: boolean;
}

export const desktopState: DesktopState = {
  busy: false,
  fileDialog: false,
  paletteWanted: false,
  paletteOpen: false,
  target: null,
  canType: false,
  siteSettled: true,
};

export function resetDesktopState(): void {
  Object.assign(desktopState, {
    busy: false,
    fileDialog: false,
    paletteWanted: false,
    paletteOpen: false,
    target: null,
    canType: false,
    siteSettled: true,
  });
}

export const TITLE_BAR_INSET = 22;
export const DRAG_BAND = 80;
