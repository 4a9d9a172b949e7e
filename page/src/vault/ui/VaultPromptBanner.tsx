import { Lock, X } from 'lucide-preact';
import { translator } from '../../i18n';
import { buttonClasses, iconButtonClass } from '../../ui/styles';
import { snoozeVaultPrompt } from './prompt';

export function VaultPromptBanner({
  language,
  onEnable,
  onDismiss,
}: {
  language: string;
  onEnable: () => void;
  onDismiss: () => void;
}) {
  const t = translator(language);
  const later = () => {
    void snoozeVaultPrompt().catch((error) => console.error('Could not snooze the password offer:', error));
    onDismiss();
  };
  return (
    <div
      class="mx-3 mb-2 flex gap-2 rounded-xl border border-accent-300/50 bg-accent-50 px-3 py-2 text-sm dark:border-dark-700 dark:bg-dark-800"
      data-testid="vault-prompt"
      role="status"
    >
      <Lock size={16} class="mt-0.5 shrink-0 text-accent-600 dark:text-accent-300" aria-hidden="true" />
      <div class="min-w-0 flex-1">
        <p class="font-semibold">{t('vault.prompt.title')}</p>
        <p class="text-gray-600 dark:text-gray-300">{t('vault.prompt.text')}</p>
        <div class="mt-1.5 flex items-center gap-3">
          <button
            type="button"
            class={`${buttonClasses.primary} px-2.5 py-1 text-xs`}
            onClick={onEnable}
            data-testid="vault-prompt-enable"
          >
            {t('vault.prompt.enable')}
          </button>
          <button type="button" class={buttonClasses.link} onClick={later} data-testid="vault-prompt-later">
            {t('vault.prompt.later')}
          </button>
        </div>
      </div>
      <button
        type="button"
        class={iconButtonClass}
        aria-label={t('common.close')}
        title={t('common.close')}
        onClick={later}
      >
        <X size={15} />
      </button>
    </div>
  );
}
