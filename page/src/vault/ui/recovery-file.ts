import { downloadText } from '../../backup/files';
import { translate } from '../../i18n';

export const RECOVERY_FILE_NAME = 'velotide-recovery-code.txt';

export function recoveryFileText(language: string, code: string): string {
  return `${translate(language, 'vault.recovery.title')}\n\n${code}\n\n${translate(language, 'vault.recovery.warning')}\n`;
}

export function downloadRecoveryCode(language: string, code: string): void {
  downloadText(recoveryFileText(language, code), RECOVERY_FILE_NAME);
}
