import { useEffect, useState } from 'preact/hooks';
import { suggestAccountForDomain } from '../palette/suggest';
import { type AccountRecord } from './records';

/** The account proposed for the site in front; an answer for an older site is dropped. */
export function useSiteSuggestion(site: string | null, accounts: AccountRecord[], enabled: boolean): string | null {
  const [suggestion, setSuggestion] = useState<{ site: string; id: string | null } | null>(null);
  const on = !!site && enabled && accounts.length > 0;
  useEffect(() => {
    if (!site || !on) return;
    let current = true;
    suggestAccountForDomain(site, accounts).then(
      (id) => current && setSuggestion({ site, id }),
      (error) => console.error('Could not suggest an account:', error),
    );
    return () => {
      current = false;
    };
  }, [site, accounts, on]);
  return on && suggestion?.site === site ? suggestion.id : null;
}
