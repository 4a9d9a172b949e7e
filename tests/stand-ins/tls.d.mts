export function testCertificate(): { key: Buffer; cert: Buffer };
