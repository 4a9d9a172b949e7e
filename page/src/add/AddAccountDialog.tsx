// The add-account sheet: a QR code from the screen, a picture or the camera,
// or a secret typed in.
import { useState } from 'preact/hooks';
import { browserApi } from '../compat/browser-api';
import { translator } from '../i18n';
import { buttonClasses } from '../ui/styles';
import { ScreenHeader } from '../ui/widgets';
import { ErrorBox, ManualPanel, QrPanel, TabButton, type AddTab } from './add-panels';
import type { OnAdd } from './records';
import { useAddError, useGuardedAdd, useImageDrops, useManualForm, useQrIntake } from './use-add-account';

export type { AddTab };

export interface AddAccountDialogProps {
  onClose: () => void;
  onAdd: OnAdd;
  language: string;
  groups?: string[];
  defaultGroup?: string;
  initialTab?: AddTab;
  scanScreen?: boolean;
  onImport?: () => void;
  onPasteLinks?: () => void;
}

function openCameraScanner() {
  const chrome = browserApi();
  const url = chrome?.runtime?.getURL?.('scan.html') ?? 'scan.html';
  void chrome?.tabs?.create({ url });
}

export function AddAccountDialog({
  onClose,
  onAdd,
  language,
  groups = [],
  defaultGroup = '',
  initialTab = 'qr',
  scanScreen = false,
  onImport,
  onPasteLinks,
}: AddAccountDialogProps) {
  const t = translator(language);
  const [tab, setTab] = useState<AddTab>(initialTab);
  const errors = useAddError();
  const adding = useGuardedAdd(onAdd);
  const manual = useManualForm({ defaultGroup, onClose, errors, adding });
  const qr = useQrIntake({ defaultGroup, scanScreen, onClose, errors, adding });
  const { dragOver, sheet, dropZone } = useImageDrops({
    qrShown: tab === 'qr',
    readFile: qr.readFile,
    onNoImage: () => {
      errors.setError('addAccount.errorDropImage');
      qr.setChoices(false);
    },
  });

  const switchTab = (next: AddTab) => {
    setTab(next);
    errors.setError('');
    qr.setChoices(false);
  };

  const errorView = errors.error && <ErrorBox error={errors.error} box={errors.errorBox} t={t} />;

  return (
    <div
      class="fixed inset-0 z-50 flex flex-col bg-white dark:bg-dark-900"
      role="dialog"
      aria-modal="true"
      aria-label={t('addAccount.title')}
      data-testid="add-account-dialog"
      ref={sheet}
    >
      <ScreenHeader title={t('addAccount.title')} back={t('common.back')} onBack={onClose} />
      <div class="min-h-0 flex-1 overflow-y-auto px-4 pt-3 pb-6">
        <div role="tablist" class="mb-4 flex gap-1 rounded-lg bg-gray-100 p-1 dark:bg-dark-800">
          <TabButton value="qr" label={t('addAccount.qrCode')} tab={tab} onSwitch={switchTab} />
          <TabButton value="manual" label={t('addAccount.manual')} tab={tab} onSwitch={switchTab} />
        </div>

        {tab === 'qr' ? (
          <QrPanel
            scanning={qr.scanning}
            reading={qr.reading}
            dragOver={dragOver}
            dropZone={dropZone}
            choices={qr.choices}
            error={errorView}
            onScan={() => void qr.scan()}
            onFile={(file) => void qr.readFile(file)}
            onCamera={openCameraScanner}
            onTypeInstead={() => switchTab('manual')}
            t={t}
          />
        ) : (
          <ManualPanel
            manual={manual}
            groups={groups}
            language={language}
            saving={adding.saving}
            error={errorView}
            t={t}
          />
        )}

        {onImport && onPasteLinks && (
          <p class="mt-6 text-center text-sm text-gray-500 dark:text-gray-400" data-testid="add-footer">
            {t('addAccount.moving')}{' '}
            <button type="button" class={buttonClasses.link} onClick={onImport}>
              {t('addAccount.importFile')}
            </button>
            {' · '}
            <button type="button" class={buttonClasses.link} onClick={onPasteLinks}>
              {t('import.paste')}
            </button>
          </p>
        )}
      </div>
    </div>
  );
}
