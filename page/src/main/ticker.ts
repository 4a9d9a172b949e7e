import { createContext } from 'preact';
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

const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

// One timer drives every code on the screen.
class Ticker {
  private readonly listeners = new Set<Listener>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopClock: (() => void) | null = null;

  // A hidden window shows no code: the timer stops, and the codes catch up
  // at once when it shows again.
  private readonly onVisibility = () => {
    if (hidden()) this.pause();
    else this.fireNow();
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
    document.addEventListener('visibilitychange', this.onVisibility);
    this.schedule();
  }

  private stop(): void {
    this.pause();
    this.stopClock?.();
    this.stopClock = null;
    document.removeEventListener('visibilitychange', this.onVisibility);
  }

  private pause(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Whether the timer is waiting for the next tick. */
  get running(): boolean {
    return this.timer !== null;
  }

  private schedule(): void {
    this.pause();
    if (hidden()) return;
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

/** Seconds left at which a code turns urgent (orange, pulsing). */
export const URGENT_SECONDS = 5;

/**
 * What the code of a row draws: the code, and in the urgent seconds the
 * second itself (the pulse follows it). Calm seconds look alike.
 */
export function rowFace(result: CodeResult | null): string {
  if (!result) return '';
  return result.remaining <= URGENT_SECONDS ? `${result.code}:${result.remaining}` : `${result.code}:calm`;
}

/** What the rest of a row draws: only the code, which changes once a period. */
export function codeFace(result: CodeResult | null): string {
  return result ? result.code : '';
}

/**
 * The account's code, kept current by the ticker while live. A row out of
 * sight is not live: it keeps its last frame and catches up when it shows.
 * With `coarse` (true for `rowFace`, or another face), the answer changes
 * only when the face does, so what uses it redraws only then; the ring
 * follows the other seconds by itself.
 */
export function useAccountCode<A extends CodeAccount>(
  account: A,
  live = true,
  coarse: boolean | ((result: CodeResult | null) => string) = false,
): CodeResult | null {
  const [frame, setFrame] = useState<CodeFrame<A>>(() => codeFrame(account, null));
  useEffect(() => {
    if (!live) return;
    const face = coarse === true ? rowFace : coarse === false ? null : coarse;
    const next = (previous: CodeFrame<A>) => {
      const frame = codeFrame(account, previous);
      return face &&
        frame !== previous &&
        frame.account === previous.account &&
        face(frame.totp) === face(previous.totp)
        ? previous
        : frame;
    };
    setFrame(next);
    return CodeTicker.subscribe(() => setFrame(next));
  }, [account, live, coarse]);
  if (frame.account !== account) return codeFrame(account, null).totp;
  return frame.totp;
}

type SightListener = (visible: boolean) => void;
const watched = new Map<Element, SightListener>();
let observer: IntersectionObserver | null = null;

function sightObserver(): IntersectionObserver | null {
  if (observer) return observer;
  if (typeof IntersectionObserver === 'undefined') return null;
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) watched.get(entry.target)?.(entry.isIntersecting);
    },
    { rootMargin: '200px 0px' },
  );
  return observer;
}

/**
 * Whether the rows inside are on screen. The list watches blocks of rows
 * rather than each row: the browser checks every watched element at every
 * frame of an animation, which a thousand rows make expensive.
 */
export const InSight = createContext(true);

/**
 * Whether the element is on screen (or near it); true where that cannot be
 * known. Until the first report it is `initial`.
 */
export function useInView(ref: { current: Element | null }, initial = true): boolean {
  const [visible, setVisible] = useState(() => initial || typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    const io = sightObserver();
    if (!el || !io) return;
    watched.set(el, setVisible);
    io.observe(el);
    return () => {
      io.unobserve(el);
      watched.delete(el);
    };
  }, []);
  return visible;
}

export function useClockChecking(): boolean {
  const [checking, setChecking] = useState(isCheckingClock);
  useEffect(() => {
    setChecking(isCheckingClock());
    return onClockChange(() => setChecking(isCheckingClock()));
  }, []);
  return checking;
}
