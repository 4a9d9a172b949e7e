// The group field's state: the suggestions shown while it has the focus, the
// one the arrow keys point at, and the value it settles on when left.
import { useRef, useState } from 'preact/hooks';

/** The suggestions of the group field. */
export function groupSuggestions(value: string, groups: readonly string[]): string[] {
  const q = value.trim();
  const lower = q.toLowerCase();
  return groups.filter((g) => g !== q && (q === '' || g.toLowerCase().includes(lower))).slice(0, 6);
}

/** The value the group field settles on when it is left, or null to keep it. */
export function settledGroup(value: string, groups: readonly string[]): string | null {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  const existing = groups.find((g) => g.toLowerCase() === trimmed.toLowerCase());
  if (existing !== undefined && existing !== value) return existing;
  if (trimmed !== value) return trimmed;
  return null;
}

export function useGroupCombobox({
  value,
  onChange,
  groups,
  inputId,
}: {
  value: string;
  onChange: (text: string) => void;
  groups: readonly string[];
  inputId: string;
}) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const field = useRef<HTMLInputElement>(null);
  const suggestions = groupSuggestions(value, groups);
  const showing = open && suggestions.length > 0;
  const listId = `${inputId}-list`;

  const take = (g: string) => {
    onChange(g);
    setOpen(false);
    setHighlight(-1);
    field.current?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      return;
    }
    if (!showing) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => (h < 0 || h >= suggestions.length - 1 ? 0 : h + 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => (h <= 0 ? suggestions.length - 1 : h - 1));
    } else if (e.key === 'Enter' && highlight >= 0 && highlight < suggestions.length) {
      e.preventDefault();
      take(suggestions[highlight]);
    }
  };
  const onInput = (text: string) => {
    onChange(text);
    setOpen(true);
    setHighlight(-1);
  };
  const onFocus = () => setOpen(true);
  const onBlur = () => {
    setOpen(false);
    const settled = settledGroup(value, groups);
    if (settled !== null) onChange(settled);
  };
  const clear = () => {
    onChange('');
    setOpen(false);
    field.current?.focus();
  };
  return {
    field,
    suggestions,
    showing,
    highlight,
    setHighlight,
    listId,
    take,
    onKeyDown,
    onInput,
    onFocus,
    onBlur,
    clear,
  };
}
