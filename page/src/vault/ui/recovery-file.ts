import { translate } from '../../i18n';

export const RECOVERY_FILE_NAME = 'velotide-recovery-code.txt';

export function recoveryFileText(language: string, code: string): string {
  return `${translate(language, 'vault.recovery.title')}\n\n${code}\n\n${translate(language, 'vault.recovery.warning')}\n`;
}

// An anchor download: the desktop shell hands it to the host, which writes
// it into the Downloads folder.
export function downloadText(name: string, text: string): void {
  const link = document.createElement('a');
  link.href = `data:text/plain;charset=utf-8,${encodeURIComponent(text)}`;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

export function downloadRecoveryCode(language: string, code: string): void {
  downloadText(RECOVERY_FILE_NAME, recoveryFileText(language, code));
}
