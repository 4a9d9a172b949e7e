import { Search, X } from 'lucide-preact';
import type { Ref } from 'preact';

export function SearchBox({
  value,
  onChange,
  className = '',
  placeholder = 'Search accounts...',
  clearLabel = 'Clear search',
  inputRef,
  onKeyDown,
}: {
  value: string;
  onChange: (text: string) => void;
  className?: string;
  placeholder?: string;
  clearLabel?: string;
  inputRef?: Ref<HTMLInputElement>;
  onKeyDown?: (e: KeyboardEvent) => void;
}) {
  return (
    <div class={`relative ${className}`}>
      <Search
        size={16}
        class="pointer-events-none absolute inset-y-0 start-3 my-auto text-gray-400"
        aria-hidden="true"
      />
      <input
        ref={inputRef}
        type="search"
        data-ui="search"
        aria-label={placeholder}
        placeholder={placeholder}
        autocomplete="off"
        spellcheck={false}
        class="w-full rounded-xl border border-gray-200 bg-gray-50 py-2 ps-9 pe-9 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-accent-500 focus:bg-white focus:ring-2 focus:ring-accent-500/25 dark:border-dark-700 dark:bg-dark-800 dark:text-gray-100 dark:focus:bg-dark-800 [&::-webkit-search-cancel-button]:hidden"
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      {value !== '' && (
        <button
          type="button"
          class="absolute inset-y-0 end-1.5 my-auto inline-flex h-6 w-6 items-center justify-center rounded-full text-gray-400 hover:bg-gray-200 hover:text-gray-700 dark:hover:bg-dark-600 dark:hover:text-gray-200"
          aria-label={clearLabel}
          title={clearLabel}
          onClick={() => onChange('')}
        >
          <X size={14} />
        </button>
      )}
    </div>
  );
}
