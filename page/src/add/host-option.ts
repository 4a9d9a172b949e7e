import { useEffect, useState } from 'preact/hooks';

// One extra first choice that the desktop may put at the top of the
// onboarding guide. Its texts are functions so that they follow the language.
export interface HostOption {
  label(): string;
  sub(): string;
  run(): unknown;
}

type Listener = (option: HostOption | null) => void;

let current: HostOption | null = null;
const listeners = new Set<Listener>();

/** Replaces the registered option (null removes it) and tells every user. */
export function setHostOption(option: HostOption | null): void {
  current = option;
  for (const listener of [...listeners]) listener(option);
}

export function subscribeHostOption(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The registered option, re-rendering its user whenever it changes. */
export function useHostOption(): HostOption | null {
  const [option, setOption] = useState<HostOption | null>(current);
  useEffect(() => {
    // It may have changed between the first render and this effect.
    setOption(current);
    return subscribeHostOption(setOption);
  }, []);
  return option;
}
