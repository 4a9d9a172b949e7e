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

function initialState(): DesktopState {
  return {
    busy: false,
    fileDialog: false,
    paletteWanted: false,
    paletteOpen: false,
    target: null,
    canType: false,
    siteSettled: true,
  };
}

export const desktopState: DesktopState = initialState();

export function resetDesktopState(): void {
  Object.assign(desktopState, initialState());
}

// The window manager draws the title bar and its buttons above the page on
// X11: the page needs no band of its own for them.
export const TITLE_BAR_INSET = 0;
export const DRAG_BAND = 80;
