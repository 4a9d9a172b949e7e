/** Where a menu of the given size goes so that it stays 4 px inside the window. */
export function menuPlacement(
  x: number,
  y: number,
  above: boolean,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(4, Math.min(x, view.width - menu.width - 4));
  const top = Math.max(4, Math.min(above ? y - menu.height - 4 : y, view.height - menu.height - 4));
  return { left, top };
}
