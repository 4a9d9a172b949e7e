// The host bridge installed into the page before any of its scripts run.
export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A command whose data (a picture) goes as a request body, not as JSON text. */
  upload?(cmd: string, body: Blob): Promise<unknown>;
  listen<T>(event: string, cb: (e: HostEvent<T>) => void): Promise<() => Promise<unknown>>;
}

declare global {
  interface Window {
    __velotide_ipc?: HostBridge;
  }
}

export function bridge(): HostBridge {
  const b = window.__velotide_ipc;
  if (!b) throw new Error('host bridge unavailable');
  return b;
}

// The host takes the window out of sight while it captures the screen: the
// page reads as hidden meanwhile, which is no hiding of the window.
const CAPTURES = new Set(['scan_screen', 'capture_screen_png']);
let captures = 0;

/** Whether a screen capture is under way (the window is briefly out of sight). */
export function screenCaptureRunning(): boolean {
  return captures > 0;
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const answer = bridge().invoke(cmd, args) as Promise<T>;
    if (!CAPTURES.has(cmd)) return answer;
    captures++;
    const over = () => void captures--;
    answer.then(over, over);
    return answer;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export function listen<T>(event: string, cb: (payload: T) => void): Promise<() => Promise<unknown>> {
  try {
    return bridge().listen<T>(event, (e) => cb(e.payload));
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

// The framework's window drag: the window follows the pointer until the
// button is released.
export function startWindowDrag(): Promise<unknown> {
  return invoke('plugin:window|start_dragging');
}
