// Where accounts go back after an undo, and where a dragged row lands.

/** The order that puts a restored id back after its nearest surviving upper neighbour, or null when nothing moves. */
export function restorePosition(now: readonly string[], id: string, before: readonly string[]): string[] | null {
  if (!now.includes(id)) return null;
  const rest = now.filter((x) => x !== id);
  const at = before.indexOf(id);
  let insert = 0;
  for (let i = at - 1; i >= 0; i--) {
    const found = rest.indexOf(before[i]);
    if (found >= 0) {
      insert = found + 1;
      break;
    }
  }
  rest.splice(insert, 0, id);
  return sameOrder(rest, now) ? null : rest;
}

/** Accounts added since first, then the restored ones in their old order; null when nothing moves. */
export function restoreOrder(now: readonly string[], before: readonly string[]): string[] | null {
  const old = new Set(before);
  const present = new Set(now);
  const next = [...now.filter((id) => !old.has(id)), ...before.filter((id) => present.has(id))];
  return sameOrder(next, now) ? null : next;
}

/** The stored order after dropping one row on another, or null for a drop on itself. */
export function dropOrder(ids: readonly string[], dragged: string, target: string): string[] | null {
  if (dragged === target) return null;
  const to = ids.indexOf(target);
  if (to < 0 || !ids.includes(dragged)) return null;
  const next = ids.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}
