import { useEffect, useState } from 'preact/hooks';
import { isCheckingClock, onClockChange } from '../codes/clock';
import { codeFrame, correctedNow, type CodeAccount, type CodeFrame, type CodeResult } from '../codes/secrets';

export const TICK_LAG_MS = 15;

/** Milliseconds to the next tick: just after the next whole second of t. */
export function tickDelay(t: number): number {
  const mod = ((t % 1000) + 1000) % 1000;
  return 1000 - mod + TICK_LAG_MS;
}

type Listener = () => void;

// One timer drives every code on the screen.
class Ticker {
  private readonly listeners = new Set<Listener>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopClock: (() => void) | null = null;

  private readonly onVisible = () => {
    if (document.visibilityState === 'visible') this.fireNow();
  };

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    if (this.listeners.size === 1) this.start();
    return () => {
      if (!this.listeners.delete(listener)) return;
      if (this.listeners.size === 0) this.stop();
    };
  }

  get size(): number {
    return this.listeners.size;
  }

  private start(): void {
    this.stopClock = onClockChange(() => this.fireNow());
    document.addEventListener('visibilitychange', this.onVisible);
    this.schedule();
  }

  private stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.stopClock?.();
    this.stopClock = null;
    document.removeEventListener('visibilitychange', this.onVisible);
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fire();
      if (this.listeners.size > 0) this.schedule();
    }, tickDelay(correctedNow()));
  }

  private fire(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('A code display failed to update', error);
      }
    }
  }

  private fireNow(): void {
    this.fire();
    if (this.listeners.size > 0) this.schedule();
  }
}

export const CodeTicker = new Ticker();

export function useAccountCode<A extends CodeAccount>(account: A): CodeResult | null {
  const [frame, setFrame] = useState<CodeFrame<A>>(() => codeFrame(account, null));
  useEffect(() => {
    setFrame((previous) => codeFrame(account, previous));
    return CodeTicker.subscribe(() => setFrame((previous) => codeFrame(account, previous)));
  }, [account]);
  if (frame.account !== account) return codeFrame(account, null).totp;
  return frame.totp;
}

export function useClockChecking(): boolean {
  const [checking, setChecking] = useState(isCheckingClock);
  useEffect(() => {
    setChecking(isCheckingClock());
    return onClockChange(() => setChecking(isCheckingClock()));
  }, []);
  return checking;
}
