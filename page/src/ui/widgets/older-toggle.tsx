import { ChevronDown } from 'lucide-preact';

/** The last row of a list of copies that shows or hides the older ones. */
export function OlderToggle({
  label,
  open,
  onToggle,
  testId,
}: {
  label: string;
  open: boolean;
  onToggle: () => void;
  testId: string;
}) {
  return (
    <li>
      <button
        type="button"
        class="flex w-full items-center justify-between px-3 py-2 text-xs font-medium text-gray-500 hover:bg-gray-50 dark:text-gray-400 dark:hover:bg-dark-700"
        aria-expanded={open}
        onClick={onToggle}
        data-testid={testId}
      >
        {label}
        <ChevronDown size={14} class={`transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden="true" />
      </button>
    </li>
  );
}
