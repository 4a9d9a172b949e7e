import { act } from 'preact/test-utils';
import { vi } from 'vitest';

// Screen tests wait for what they then check, bounded by time rather than by a
// count of event-loop rounds: a loaded machine can need many more rounds.
const TIMEOUT_MS = 10_000;

// One round of the event loop inside act, so that pending renders and effects run.
export async function tick(): Promise<void> {
  await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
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
