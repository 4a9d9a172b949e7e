// Keys typed after the shortcut but before the palette's search field takes
// them: held here, away from the main screen underneath, and handed to the
// palette in the order they came.

export interface EarlyKey {
  key: string;
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
}

let held: EarlyKey[] | null = null;
// Which hold is current: an old one's end leaves a newer hold alone.
let holds = 0;

function onKey(event: KeyboardEvent): void {
  if (!held || event.isComposing) return;
  // The shortcut's own modifiers, still held or let go, carry no text.
  if (['Shift', 'Control', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'CapsLock', 'AltGraph'].includes(event.key)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  held.push({ key: event.key, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey });
}

/** Starts holding the window's keys (again from nothing when already holding); answers the hold's number. */
export function holdKeys(): number {
  holds++;
  if (typeof document === 'undefined') return holds;
  if (!held) document.addEventListener('keydown', onKey, true);
  held = [];
  return holds;
}

/** Stops holding (only the hold of that number, when given) and answers what was held, oldest first. */
export function takeHeldKeys(hold?: number): EarlyKey[] {
  if (hold !== undefined && hold !== holds) return [];
  const keys = held ?? [];
  if (held && typeof document !== 'undefined') document.removeEventListener('keydown', onKey, true);
  held = null;
  return keys;
}

export function holdingKeys(): boolean {
  return held !== null;
}

export interface ReplayedKeys {
  query: string;
  index: number;
  // The key that ends the replay, with what the query and selection were then.
  pick?: { copy: boolean };
  close?: boolean;
}

/**
 * What held keys do to a palette that starts with an empty query and the
 * first row selected: text goes into the query, Backspace takes off its last
 * character, the arrows move the selection (bounded by the rows of the query
 * at that moment), Enter picks and Escape closes; nothing after those counts.
 */
export function replayKeys(keys: readonly EarlyKey[], rowCount: (query: string) => number): ReplayedKeys {
  let query = '';
  let index = 0;
  for (const k of keys) {
    if (k.key === 'Enter') return { query, index, pick: { copy: k.ctrl || k.meta } };
    if (k.key === 'Escape') return { query, index, close: true };
    if (k.key === 'Backspace') {
      query = [...query].slice(0, -1).join('');
      index = 0;
    } else if (k.key === 'ArrowDown') {
      index = Math.min(index + 1, Math.max(rowCount(query) - 1, 0));
    } else if (k.key === 'ArrowUp') {
      index = Math.max(index - 1, 0);
    } else if ([...k.key].length === 1 && !k.ctrl && !k.alt && !k.meta) {
      query += k.key;
      index = 0;
    }
  }
  return { query, index };
}
