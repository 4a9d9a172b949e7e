export function totp(
  secret: string,
  seconds: number,
  options?: { period?: number; digits?: number; algorithm?: string },
): string;
