// The desktop shell's entry points used by the boot. Touch ID, the scanner
// and the host-event reactions join here as they are built.
export async function passkeyCeremony(_mode: 'register' | 'unlock'): Promise<unknown> {
  throw new Error('Touch ID is not available');
}

export async function showScanner(_mode: 'camera' | 'image'): Promise<unknown> {
  return undefined;
}

export function startDesktop(): void {}
