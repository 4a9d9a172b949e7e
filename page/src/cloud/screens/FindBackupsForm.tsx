// Finding the copies of another device from one that has never backed up:
// the code opens them and proves that they belong to whoever typed it.
import { Loader2, Search } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { translator } from '../../i18n';
import { buttonClasses, inputClass } from '../../ui/styles';
import { ErrorLine } from '../../vault/ui/fields';
import { apiErrorTextKey } from '../api';
import { listCloudCopies, ownerProofForCode, type CloudCopy, type RestoreOptions } from '../client';
import { deriveCloudKeys, isValidCloudCode } from '../keys';

export const CODE_PLACEHOLDER = 'XXXXX-XXXXX-XXXXX-XXXXX';

/** What a search came to: the copies to offer, or the key of what went wrong. */
export async function findCloudCopies(
  typed: string,
): Promise<{ copies: CloudCopy[]; options: RestoreOptions } | { error: string }> {
  // A code that cannot be one opens nothing: no request for it.
  if (!isValidCloudCode(typed)) return { error: 'cloud.wrongCode' };
  try {
    const keys = await deriveCloudKeys(typed);
    const ownerProof = await ownerProofForCode(typed);
    const { copies, kid } = await listCloudCopies(ownerProof);
    if (!kid || copies.length === 0) return { error: 'cloud.noCopies' };
    if (kid !== keys.kid) return { error: 'cloud.wrongCode' };
    return { copies, options: { typed, ownerProof } };
  } catch (failure) {
    console.error('cloud backup: could not find the copies', failure);
    return { error: apiErrorTextKey(failure) };
  }
}

export function FindBackupsForm({
  language,
  copyList,
}: {
  language: string;
  copyList: (copies: readonly CloudCopy[], options: RestoreOptions) => ComponentChildren;
}) {
  const t = translator(language);
  const [typed, setTyped] = useState('');
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [found, setFound] = useState<{ copies: CloudCopy[]; options: RestoreOptions } | null>(null);
  const running = useRef(false);

  const search = async () => {
    if (running.current || typed.trim() === '') return;
    running.current = true;
    setSearching(true);
    setError(null);
    setFound(null);
    try {
      const outcome = await findCloudCopies(typed);
      if ('error' in outcome) setError(t(outcome.error));
      else setFound(outcome);
    } finally {
      running.current = false;
      setSearching(false);
    }
  };

  return (
    <div
      class="mt-2 flex flex-col gap-2 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2.5 dark:border-dark-700 dark:bg-dark-900"
      data-testid="cloud-find"
    >
      <form
        class="flex flex-wrap gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input
          class={`${inputClass} min-w-[14rem] flex-1 font-mono uppercase placeholder:normal-case`}
          value={typed}
          placeholder={CODE_PLACEHOLDER}
          aria-label={t('cloud.codeLabel')}
          spellcheck={false}
          autoComplete="off"
          autoCapitalize="characters"
          onInput={(e) => {
            setTyped((e.currentTarget as HTMLInputElement).value);
            setError(null);
          }}
          data-testid="cloud-find-code"
        />
        <button
          type="submit"
          class={`${buttonClasses.primary} shrink-0`}
          disabled={searching || typed.trim() === ''}
          data-testid="cloud-find-submit"
        >
          {searching ? (
            <Loader2 size={14} class="motion-safe:animate-spin" aria-hidden="true" />
          ) : (
            <Search size={14} aria-hidden="true" />
          )}
          {t('cloud.find')}
        </button>
      </form>
      <ErrorLine text={error} />
      {found && copyList(found.copies, found.options)}
    </div>
  );
}
