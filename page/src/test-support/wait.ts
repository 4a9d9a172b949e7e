import { h, options, render } from 'preact';
import { useEffect } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { vi } from 'vitest';

// Screen tests wait for what they then check, bounded by time rather than by a
// count of event-loop rounds: a loaded machine can need many more rounds.
const TIMEOUT_MS = 10_000;

// Effects wait for a frame; here the frame is the next turn of the event loop,
// so that effects of renders made outside act (an answer that came in between
// two tries) have run by the next try.
if (!options.requestAnimationFrame) options.requestAnimationFrame = (flush) => void setTimeout(flush, 0);

// Renders drawn as an act ends leave their effects for the next render to
// schedule: a component with an effect drawn inside a second act makes that
// act run them.
const probeRoot = typeof document === 'undefined' ? null : document.createElement('div');
function EffectProbe() {
  useEffect(() => {});
  return null;
}

// One round of the event loop inside act, so that pending renders and effects
// run, then one outside it for the effects of renders drawn since.
export async function tick(): Promise<void> {
  await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  if (probeRoot) await act(() => render(h(EffectProbe, null), probeRoot));
  await new Promise((r) => setTimeout(r, 0));
}

// Runs `check` (an expect, or a test returning false while not yet so) until it
// holds, letting the screen's work run between tries; its last failure is thrown
// when the time is up.
export async function eventually(check: () => unknown, timeout = TIMEOUT_MS): Promise<void> {
  await vi.waitFor(
    async () => {
      await tick();
      if ((await check()) === false) throw new Error(`still false: ${check.toString()}`);
    },
    { timeout, interval: 5 },
  );
}

// Taken before any test fakes them: waiting is done in real time.
const realSetTimeout = globalThis.setTimeout;
const realNow = Date.now;

// The same under fake timers: between tries only the timers already due run,
// the fake clock stays where it is (vi.waitFor would move it).
export async function eventuallyInFakeTime(check: () => unknown, timeout = TIMEOUT_MS): Promise<void> {
  const end = realNow() + timeout;
  for (;;) {
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    try {
      if ((await check()) === false) throw new Error(`still false: ${check.toString()}`);
      return;
    } catch (failure) {
      if (realNow() > end) throw failure;
    }
    await new Promise((r) => realSetTimeout(r, 5));
  }
}
