// Typing anywhere on the main screen starts a search; the search box and the
// rows handle their own keys.
import { useEffect, type MutableRef } from 'preact/hooks';

/** A printable key: one character, without Ctrl, Command or Alt. */
export function isPrintableKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return [...e.key].length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
}

export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

export function useTypeToSearch(search: MutableRef<HTMLInputElement | null>, blocked: boolean): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (blocked || e.defaultPrevented) return;
      if (!isPrintableKey(e) || isTextField(document.activeElement)) return;
      const field = search.current;
      if (!field) return;
      field.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [blocked]);
}
