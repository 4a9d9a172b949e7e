// WebKitGTK reports the Super key as the code "OSLeft" or "OSRight" and never
// sets metaKey for it, so whether it is held has to be followed by hand.
export const SUPER_CODES: readonly string[] = ['OSLeft', 'OSRight'];

export interface SuperKey {
  held(): boolean;
  stop(): void;
}

/** Follows the Super key on the window until stopped. */
export function trackSuperKey(target: Window = window): SuperKey {
  const down = new Set<string>();
  const onDown = (e: KeyboardEvent) => {
    if (SUPER_CODES.includes(e.code)) down.add(e.code);
  };
  const onUp = (e: KeyboardEvent) => {
    if (SUPER_CODES.includes(e.code)) down.delete(e.code);
  };
  // A release while another window has the focus never reaches us.
  const onBlur = () => down.clear();
  target.addEventListener('keydown', onDown, true);
  target.addEventListener('keyup', onUp, true);
  target.addEventListener('blur', onBlur);
  return {
    held: () => down.size > 0,
    stop: () => {
      target.removeEventListener('keydown', onDown, true);
      target.removeEventListener('keyup', onUp, true);
      target.removeEventListener('blur', onBlur);
    },
  };
}

/** Command held: the Meta key where the browser reports it, else Super. */
export function commandHeld(e: KeyboardEvent, superKey: SuperKey | null): boolean {
  return e.metaKey || (superKey?.held() ?? false);
}
