// Class texts shared by several screens.
export type ButtonVariant = 'primary' | 'secondary' | 'link' | 'danger';

export const BUTTON_BASE =
  'inline-flex items-center justify-center gap-1.5 rounded-lg px-3.5 py-2 text-sm font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-500 disabled:cursor-not-allowed disabled:opacity-50';

export const buttonClasses: Record<ButtonVariant, string> = {
  primary: `${BUTTON_BASE} bg-accent-600 text-white shadow-sm hover:bg-accent-700`,
  secondary: `${BUTTON_BASE} border border-gray-200 bg-white text-gray-800 shadow-sm hover:bg-gray-50 dark:border-dark-600 dark:bg-dark-800 dark:text-gray-100 dark:hover:bg-dark-700`,
  link: 'inline-flex items-center gap-1 rounded text-sm font-medium text-accent-600 hover:underline focus-visible:outline-2 focus-visible:outline-accent-500 dark:text-accent-300',
  danger: `${BUTTON_BASE} bg-red-600 text-white shadow-sm hover:bg-red-700`,
};

export const noteBoxClass =
  'rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-sm text-gray-700 dark:border-dark-700 dark:bg-dark-800 dark:text-gray-300';

export const compactInputClass =
  'w-full rounded-md border border-gray-300 bg-white px-2 py-1 text-sm text-gray-900 outline-none focus:border-accent-500 focus:ring-2 focus:ring-accent-500/30 dark:border-dark-600 dark:bg-dark-800 dark:text-gray-100';

export const inputClass =
  'w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-accent-500 focus:ring-2 focus:ring-accent-500/30 dark:border-dark-600 dark:bg-dark-800 dark:text-gray-100 dark:placeholder:text-gray-500';

export const iconButtonClass =
  'inline-flex h-8 w-8 items-center justify-center rounded-lg text-gray-500 transition-colors hover:bg-gray-100 hover:text-gray-800 focus-visible:outline-2 focus-visible:outline-accent-500 dark:text-gray-400 dark:hover:bg-dark-700 dark:hover:text-gray-100';
