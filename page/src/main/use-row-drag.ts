// Dragging a row onto another (manual order) or onto a group tab.
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import type { AccountActions } from './actions';
import type { RowDrag } from './list-pane';

export function useRowDrag(canDrag: boolean, actions: AccountActions) {
  const [drag, setDrag] = useState<{ id: string | null; over: string | null }>({ id: null, over: null });
  const draggedId = useRef<string | null>(null);
  draggedId.current = drag.id;
  const endDrag = useCallback(() => setDrag({ id: null, over: null }), []);
  // Stable handlers, so that the memoised rows only redraw for the marked one.
  const dragHandlers = useMemo<Omit<RowDrag, 'over'>>(
    () => ({
      onDragStart: (e, id) => {
        e.dataTransfer?.setData('text/plain', id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        setDrag({ id, over: null });
      },
      onDragOver: (_e, id) => setDrag((d) => (d.id === null || d.over === id ? d : { ...d, over: id })),
      onDragLeave: (id) => setDrag((d) => (d.over === id ? { ...d, over: null } : d)),
      onDrop: (_e, id) => {
        const dragged = draggedId.current;
        endDrag();
        if (dragged !== null) void actions.dropOnRow(dragged, id);
      },
      onDragEnd: endDrag,
    }),
    [],
  );
  const rowDrag: RowDrag | undefined = canDrag ? { ...dragHandlers, over: drag.over } : undefined;
  return { drag, endDrag, rowDrag };
}
