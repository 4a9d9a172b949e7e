// The host bridge installed into the page before any of its scripts run.
export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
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

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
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
