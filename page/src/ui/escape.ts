import { useEffect, useRef } from 'preact/hooks';

// One Escape closes only the topmost open layer.
interface Entry {
  id: number;
  handler: () => void;
}

const stack: Entry[] = [];
let nextEntry = 1;
let installed = false;

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  top.handler();
}

export function pushEscape(handler: () => void): () => void {
  if (!installed && typeof document !== 'undefined') {
    document.addEventListener('keydown', onKeyDown);
    installed = true;
  }
  const id = nextEntry++;
  stack.push({ id, handler });
  return () => {
    const i = stack.findIndex((e) => e.id === id);
    if (i >= 0) stack.splice(i, 1);
  };
}

export function escapeDepth(): number {
  return stack.length;
}

export function useEscape(handler: () => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return pushEscape(() => latest.current());
  }, [enabled]);
}

function isInert(el: Element): boolean {
  return !!el.closest('[inert]');
}

/** Focuses el again when it is still a sensible target. */
export function restoreFocusTo(el: Element | null | undefined): void {
  const attempt = (retry: boolean) => {
    if (!el || typeof document === 'undefined') return;
    if (el === document.body || !document.contains(el)) return;
    if (isInert(el)) {
      if (retry) setTimeout(() => attempt(false), 0);
      return;
    }
    (el as HTMLElement).focus?.();
  };
  attempt(true);
}

export function useRestoreFocus(): void {
  useEffect(() => {
    const before = document.activeElement;
    return () => restoreFocusTo(before);
  }, []);
}
