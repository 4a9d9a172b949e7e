import { X } from 'lucide-preact';
import { translator } from '../../i18n';
import { compactInputClass } from '../styles';
import { useGroupCombobox } from './use-group-combobox';

export function GroupCombobox({
  value,
  onChange,
  groups = [],
  inputId = 'group',
}: {
  value: string;
  onChange: (text: string) => void;
  groups?: string[];
  language?: string;
  inputId?: string;
}) {
  const t = translator(undefined);
  const {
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
  } = useGroupCombobox({
    value,
    onChange,
    groups,
    inputId,
  });
  return (
    <div class="relative">
      <label for={inputId} class="mb-1 block text-sm font-medium text-gray-700 dark:text-gray-300">
        {t('groups.field')} <span class="font-normal text-gray-400">{t('groups.optional')}</span>
      </label>
      <div class="relative">
        <input
          ref={field}
          id={inputId}
          role="combobox"
          aria-expanded={showing}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={showing && highlight >= 0 ? `${listId}-${highlight}` : undefined}
          maxLength={64}
          autocomplete="off"
          class={`${compactInputClass} py-2 pr-8`}
          placeholder={t('groups.placeholder')}
          value={value}
          onInput={(e) => onInput(e.currentTarget.value)}
          onFocus={onFocus}
          onBlur={onBlur}
          onKeyDown={onKeyDown}
        />
        {value !== '' && (
          <button
            type="button"
            class="absolute inset-y-0 right-1 my-auto inline-flex h-6 w-6 items-center justify-center rounded text-gray-400 hover:text-gray-700"
            aria-label={t('groups.clear')}
            onMouseDown={(e) => e.preventDefault()}
            onClick={clear}
          >
            <X size={14} />
          </button>
        )}
      </div>
      {showing && (
        <ul
          id={listId}
          role="listbox"
          class="absolute z-10 mt-1 w-full overflow-hidden rounded-lg border border-gray-200 bg-white py-1 shadow-lg dark:border-dark-600 dark:bg-dark-800"
          onMouseDown={(e) => e.preventDefault()}
        >
          {suggestions.map((g, i) => (
            <li
              key={g}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === highlight}
              class={`cursor-pointer px-3 py-1.5 text-sm ${i === highlight ? 'bg-accent-50 text-accent-700 dark:bg-dark-700 dark:text-accent-300' : ''}`}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => take(g)}
            >
              {g}
            </li>
          ))}
        </ul>
      )}
      <p class="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('groups.hint')}</p>
    </div>
  );
}
