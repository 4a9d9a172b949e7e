// Small pieces of the main screen's state: the site the palette last saw,
// whether a dialog is open, and the add sheet.
import { useEffect, useState } from 'preact/hooks';
import type { AddTab } from '../add/AddAccountDialog';
import { browserApi } from '../compat/browser-api';
import { subscribeFeedback } from '../ui/feedback';

/** The site in front, as the palette's "popout-site" message names it. */
export function usePopoutSite(): string | null {
  const [site, setSite] = useState<string | null>(null);
  useEffect(() => {
    const onMessage = (m: unknown) => {
      const msg = m as { type?: unknown; site?: unknown };
      if (msg?.type === 'popout-site') setSite(typeof msg.site === 'string' && msg.site ? msg.site : null);
    };
    const runtime = browserApi()?.runtime?.onMessage;
    runtime?.addListener(onMessage);
    return () => runtime?.removeListener(onMessage);
  }, []);
  return site;
}

export function useDialogOpen(): boolean {
  const [dialogOpen, setDialogOpen] = useState(false);
  useEffect(() => subscribeFeedback((f) => setDialogOpen(f.dialog !== null)), []);
  return dialogOpen;
}

/** The add sheet: the tab it opens on, and whether it scans the screen at once. */
export function useAddSheet() {
  const [adding, setAdding] = useState<AddTab | null>(null);
  const [scanAtOnce, setScanAtOnce] = useState(false);
  const openAdd = (tab: AddTab, scanScreen = false) => {
    setScanAtOnce(scanScreen);
    setAdding(tab);
  };
  return { adding, setAdding, scanAtOnce, openAdd };
}
