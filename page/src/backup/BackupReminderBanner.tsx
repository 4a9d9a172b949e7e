import { ShieldAlert, X } from 'lucide-preact';
import { translator } from '../i18n';
import { buttonClasses, iconButtonClass } from '../ui/styles';
import { snoozeBackupReminder } from './reminder';

export function BackupReminderBanner({
  language,
  onExport,
  onDismiss,
}: {
  language: string;
  onExport: () => void;
  onDismiss: () => void;
}) {
  const t = translator(language);
  const later = () => {
    void snoozeBackupReminder()
      .catch((error) => console.error('Could not snooze the backup reminder:', error))
      .finally(onDismiss);
  };
  return (
    <div
      class="mx-3 mb-2 flex gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-950 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-100"
      data-testid="backup-reminder"
      role="status"
    >
      <ShieldAlert size={16} class="mt-0.5 shrink-0 text-amber-600 dark:text-amber-300" aria-hidden="true" />
      <div class="min-w-0 flex-1">
        <p class="font-semibold">{t('backup.reminderTitle')}</p>
        <p class="text-amber-900/80 dark:text-amber-100/80">{t('backup.reminderText')}</p>
        <div class="mt-1.5 flex flex-wrap items-center gap-3">
          <button
            type="button"
            class={`${buttonClasses.primary} px-2.5 py-1 text-xs`}
            onClick={onExport}
            data-testid="backup-reminder-export"
          >
            {t('backup.export')}
          </button>
          <button type="button" class={buttonClasses.link} onClick={later} data-testid="backup-reminder-later">
            {t('backup.remindLater')}
          </button>
        </div>
      </div>
      <button
        type="button"
        class={iconButtonClass}
        aria-label={t('common.close')}
        title={t('common.close')}
        onClick={later}
        data-testid="backup-reminder-close"
      >
        <X size={15} />
      </button>
    </div>
  );
}
