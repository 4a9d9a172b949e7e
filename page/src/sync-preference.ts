// The "sync" area is never mirrored on the desktop.
export async function setSyncPreference(enabled: boolean): Promise<void> {
  const chrome = (globalThis as { chrome?: { storage: { local: { set(items: object): Promise<unknown> } } } }).chrome;
  if (!chrome) throw new Error('chrome shim not installed');
  await chrome.storage.local.set({ syncEnabled: enabled });
}
