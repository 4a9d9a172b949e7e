// The behaviour of a context menu: placed inside the window, focused on its
// first item, closed by Escape, Tab, a click outside, scrolling, resizing or
// leaving the window, and walked with the arrow keys.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useEscape } from '../escape';
import { useStableCallback } from './hooks';
import { menuPlacement } from './placement';

export function useContextMenu({
  x,
  y,
  above,
  itemCount,
  onClose,
}: {
  x: number;
  y: number;
  above: boolean;
  itemCount: number;
  onClose: (restoreFocus: boolean) => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const close = useStableCallback(onClose);
  useEscape(() => close(true));

  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPos(menuPlacement(x, y, above, rect, { width: window.innerWidth, height: window.innerHeight }));
    el.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
  }, [x, y, above, itemCount]);

  useEffect(() => {
    const outside = (e: Event) => {
      if (menu.current && e.target instanceof Node && menu.current.contains(e.target)) return;
      close(false);
    };
    const away = () => close(false);
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('contextmenu', outside, true);
    window.addEventListener('scroll', away, true);
    window.addEventListener('blur', away);
    window.addEventListener('resize', away);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('contextmenu', outside, true);
      window.removeEventListener('scroll', away, true);
      window.removeEventListener('blur', away);
      window.removeEventListener('resize', away);
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Tab') {
      e.preventDefault();
      close(false);
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const buttons = [...(menu.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];
    if (buttons.length === 0) return;
    const i = buttons.indexOf(document.activeElement as HTMLElement);
    const next = e.key === 'ArrowDown' ? (i + 1) % buttons.length : i <= 0 ? buttons.length - 1 : i - 1;
    buttons[next].focus();
  };

  return { menu, pos, onKeyDown };
}
