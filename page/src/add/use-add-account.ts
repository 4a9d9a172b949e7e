// The add sheet's state, one hook per concern: the error shown, the one add at
// a time, the typed form, the QR pictures (chosen, dropped, pasted or taken
// from the screen) and the sheet's drop and paste listeners.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useStableCallback } from '../ui/widgets';
import { captureScreenFile, screenFailureKey } from './capture';
import { emptyForm, saveTyped, type FormField, type ManualForm } from './form';
import { readPastedSecret } from './links';
import { readQrImage, type ImageSource, type QrOutcome } from './qr-read';
import type { OnAdd } from './records';

export function useAddError() {
  const [error, setErrorText] = useState('');
  // The field the shown error speaks of: editing it takes the error away.
  const errorField = useRef<FormField | null>(null);
  const errorBox = useRef<HTMLDivElement>(null);
  const setError = (text: string, field: FormField | null = null) => {
    errorField.current = text ? field : null;
    setErrorText(text);
  };
  useEffect(() => {
    if (error) errorBox.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [error]);
  return { error, setError, errorField, errorBox };
}

export type AddError = ReturnType<typeof useAddError>;

/** One onAdd at a time, from either tab. */
export function useGuardedAdd(onAdd: OnAdd) {
  const [saving, setSaving] = useState(false);
  // A ref, not state: a second click in the same frame must see the first.
  const savingNow = useRef(false);
  const guardedAdd: OnAdd = async (...args) => {
    savingNow.current = true;
    setSaving(true);
    try {
      return await onAdd(...args);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };
  return { saving, savingNow, guardedAdd };
}

export type GuardedAdd = ReturnType<typeof useGuardedAdd>;

export function useManualForm({
  defaultGroup,
  onClose,
  errors,
  adding,
}: {
  defaultGroup: string;
  onClose: () => void;
  errors: AddError;
  adding: GuardedAdd;
}) {
  const { setError, errorField } = errors;
  const [form, setForm] = useState<ManualForm>(() => emptyForm(defaultGroup));
  const [invalid, setInvalid] = useState<FormField | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [tipsOpen, setTipsOpen] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const secretField = useRef<HTMLInputElement>(null);

  const update = (patch: Partial<ManualForm>) => setForm((f) => ({ ...f, ...patch }));

  const mark = (field: FormField | undefined) => {
    setInvalid(field ?? null);
    const el = field === 'name' ? nameField.current : field === 'secret' ? secretField.current : null;
    el?.focus();
  };

  const submit = async (e?: Event) => {
    e?.preventDefault();
    if (adding.savingNow.current) return;
    setError('');
    const outcome = await saveTyped(form, adding.guardedAdd);
    if (outcome.close) {
      onClose();
      return;
    }
    if (outcome.error) {
      setError(outcome.error, outcome.field ?? null);
      if (outcome.field) mark(outcome.field);
    }
  };

  const onNameInput = (text: string) => {
    update({ name: text });
    if (invalid === 'name') setInvalid(null);
    if (errorField.current === 'name') setError('');
  };

  const onSecretInput = (text: string) => {
    update({ secret: text });
    if (invalid === 'secret') setInvalid(null);
    if (errorField.current === 'secret') setError('');
    const pasted = readPastedSecret(text);
    if (pasted.kind === 'migration' || pasted.kind === 'refused') setError(pasted.error, 'secret');
    else if (pasted.kind === 'account') {
      update(pasted.fields);
      setError('');
      if (pasted.unfold) setAdvancedOpen(true);
    }
  };

  return {
    form,
    update,
    invalid,
    advancedOpen,
    setAdvancedOpen,
    tipsOpen,
    setTipsOpen,
    nameField,
    secretField,
    submit,
    onNameInput,
    onSecretInput,
  };
}

export function useQrIntake({
  defaultGroup,
  scanScreen,
  onClose,
  errors,
  adding,
}: {
  defaultGroup: string;
  scanScreen: boolean;
  onClose: () => void;
  errors: AddError;
  adding: GuardedAdd;
}) {
  const { setError } = errors;
  const [scanning, setScanning] = useState(false);
  const [reading, setReading] = useState(false);
  const [choices, setChoices] = useState(false);
  // A ref, not state: a second click in the same frame must see the first.
  const imageNow = useRef(false);

  const settle = (outcome: QrOutcome) => {
    if (outcome.close) {
      onClose();
      return;
    }
    if (outcome.error) setError(outcome.error);
    if (outcome.choices) setChoices(true);
  };

  // Only one image is read at a time; the caller holds imageNow.
  const readImage = async (file: Blob, source: ImageSource) => {
    setReading(true);
    try {
      settle(await readQrImage(file, source, { defaultGroup, onAdd: adding.guardedAdd }));
    } finally {
      setReading(false);
    }
  };

  const startImage = (): boolean => {
    if (imageNow.current || adding.savingNow.current) return false;
    imageNow.current = true;
    setError('');
    setChoices(false);
    return true;
  };

  const readFile = async (file: Blob) => {
    if (!startImage()) return;
    try {
      await readImage(file, 'file');
    } finally {
      imageNow.current = false;
    }
  };

  const scan = async () => {
    if (!startImage()) return;
    setScanning(true);
    try {
      let file: File;
      try {
        file = await captureScreenFile();
      } catch (failure) {
        console.error('Screen scan failed:', failure);
        setError(screenFailureKey(failure));
        setChoices(true);
        return;
      }
      await readImage(file, 'screen');
    } finally {
      setScanning(false);
      imageNow.current = false;
    }
  };

  useEffect(() => {
    if (scanScreen) void scan();
  }, []);

  return { scanning, reading, choices, setChoices, readFile, scan };
}

export function useImageDrops({
  qrShown,
  readFile,
  onNoImage,
}: {
  qrShown: boolean;
  readFile: (file: Blob) => Promise<void>;
  onNoImage: () => void;
}) {
  const [dragOver, setDragOver] = useState(false);
  const onDrop = useStableCallback((e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    if (file.type.startsWith('image/')) void readFile(file);
    else onNoImage();
  });

  // Listened to directly: drag events are not on every element's handler list.
  const sheet = useRef<HTMLDivElement>(null);
  const dropZone = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // A file dropped anywhere on the sheet must never replace the page.
    const swallow = (e: Event) => e.preventDefault();
    const el = sheet.current;
    el?.addEventListener('dragover', swallow);
    el?.addEventListener('drop', swallow);
    return () => {
      el?.removeEventListener('dragover', swallow);
      el?.removeEventListener('drop', swallow);
    };
  }, []);
  // A picture pasted while the QR tab shows is read like a chosen one.
  const onPaste = useStableCallback((e: ClipboardEvent) => {
    if (!qrShown) return;
    const item = [...(e.clipboardData?.items ?? [])].find((i) => i.type.startsWith('image/'));
    const file = item?.getAsFile();
    if (!file) return;
    e.preventDefault();
    void readFile(file);
  });
  useEffect(() => {
    const el = sheet.current;
    const paste = (e: Event) => onPaste(e as ClipboardEvent);
    el?.addEventListener('paste', paste);
    return () => el?.removeEventListener('paste', paste);
  }, []);
  useEffect(() => {
    const zone = dropZone.current;
    if (!zone) return;
    const over = (e: Event) => {
      e.preventDefault();
      setDragOver(true);
    };
    const leave = () => setDragOver(false);
    const dropped = (e: Event) => {
      // The sheet must not see it as a second drop.
      e.stopPropagation();
      onDrop(e as DragEvent);
    };
    zone.addEventListener('dragover', over);
    zone.addEventListener('dragleave', leave);
    zone.addEventListener('drop', dropped);
    return () => {
      zone.removeEventListener('dragover', over);
      zone.removeEventListener('dragleave', leave);
      zone.removeEventListener('drop', dropped);
    };
  }, [qrShown]);

  return { dragOver, sheet, dropZone };
}
