export interface ServiceBehaviour {
  skew?: number;
  delay?: number;
  status?: number;
  body?: string;
}
export type ServiceName = 'akamai' | 'timeapi' | 'cloudflare';
export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  origin: string | null;
  service: ServiceName | null;
  at: number;
}
export interface TimeServices {
  origin: string;
  origins: { akamai: string; api: string; cloudflare: string };
  /** The throwaway certificate, for a client that must trust it. */
  certPem: string;
  log: LoggedRequest[];
  set(name: ServiceName, opts: ServiceBehaviour): void;
  setAll(opts: ServiceBehaviour): void;
  close(): Promise<void>;
}
export function startTimeServices(initial?: Partial<Record<ServiceName, ServiceBehaviour>>): Promise<TimeServices>;
