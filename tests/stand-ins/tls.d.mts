export function testCertificate(): { key: Buffer; cert: Buffer };
export function listenHttps(
  handler: (req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse) => void,
): Promise<{ origin: string; certPem: string; close(): Promise<void> }>;
