import { Keyboard } from 'lucide-preact';
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { local } from '../accounts/storage-areas';
import { translateDocument } from '../i18n';
import { isNativeFailure, native, type AppSettings } from '../native';
import { currentThemeClass } from '../theme';
import { ScreenHeader, SettingsRow, SettingsSection } from '../ui/widgets';
import { failureLine } from '../shell/guard';
import { commandHeld, SUPER_CODES, trackSuperKey, type SuperKey } from './keys';

export const shortcutContainer: HTMLElement | null =
  typeof document === 'undefined' ? null : document.createElement('div');

export const HOTKEY_KEY = 'desktop_hotkey';
const DEFAULT_TEXT = 'Cmd+Shift+Digit2';
const DEFAULT_LABEL = 'Shift+Super+2';

const MODIFIER_CODES = new Set([
  'MetaLeft',
  'MetaRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'CapsLock',
  'Fn',
  ...SUPER_CODES,
]);

/** The shortcut text of a key press, or null for a modifier key alone. */
export function hotkeyFromKeyEvent(e: KeyboardEvent, superKey: SuperKey | null = null): string | null {
  if (!e.code || MODIFIER_CODES.has(e.code)) return null;
  const parts: string[] = [];
  if (commandHeld(e, superKey)) parts.push('Cmd');
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(e.code);
  return parts.join('+');
}

/** Registers the shortcut with the host, and stores it only once the host took it. */
export async function saveHotkey(raw: string): Promise<string> {
  const label = await native.setHotkey(raw);
  await local().set({ [HOTKEY_KEY]: raw });
  return label;
}

export async function applyStoredHotkey(): Promise<void> {
  let raw: unknown;
  try {
    raw = (await local().get(HOTKEY_KEY))[HOTKEY_KEY];
  } catch (failure) {
    await native.log(`stored hotkey not read: ${failureLine(failure)}`);
    return;
  }
  if (typeof raw !== 'string' || raw === '') return;
  try {
    await native.setHotkey(raw);
  } catch (failure) {
    // The shortcut registered at start-up stays.
    await native.log(`stored hotkey ${raw} not applied: ${failureLine(failure)}`);
  }
}

function failureMessage(failure: unknown): string {
  if (isNativeFailure(failure)) return String(failure.message ?? '');
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// Set while a shortcut screen is shown: ends its recording, if any.
let endRecording: (() => void) | null = null;

/** Gives the shortcut back: nothing records once the window hides or the palette takes the keys. */
export function endShortcutRecording(): void {
  endRecording?.();
}

interface Shown {
  label: string;
  defaultText: string;
  isDefault: boolean;
  registered: boolean;
}

export function ShortcutScreen({ themeClass, onClose }: { themeClass: string; onClose: () => void }) {
  const t = translateDocument;
  const [shown, setShown] = useState<Shown | null>(null);
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const recordingRef = useRef(false);
  const busy = useRef(false);
  const defaultText = useRef(DEFAULT_TEXT);

  // What the host really has: after a refusal or a resume it may differ from
  // what was asked for.
  const refresh = async () => {
    let s: AppSettings;
    try {
      s = await native.settings();
    } catch {
      return;
    }
    defaultText.current = s.hotkeyDefault || DEFAULT_TEXT;
    setShown({
      label: s.hotkey,
      defaultText: s.hotkeyDefault,
      isDefault: s.hotkeyRaw === s.hotkeyDefault,
      registered: s.hotkeyRegistered,
    });
  };

  const stopRecording = async () => {
    recordingRef.current = false;
    setRecording(false);
    await native.pauseHotkey(false).catch(() => null);
  };

  const startRecording = () => {
    setError(null);
    recordingRef.current = true;
    setRecording(true);
    void native.pauseHotkey(true).catch(() => null);
  };

  const apply = async (raw: string) => {
    if (busy.current) return;
    busy.current = true;
    try {
      const label = await saveHotkey(raw);
      setShown((s) => (s ? { ...s, label, isDefault: raw === s.defaultText, registered: true } : s));
      setError(null);
    } catch (failure) {
      setError(failureMessage(failure));
    } finally {
      await stopRecording();
      await refresh();
      busy.current = false;
    }
  };

  useEffect(() => {
    void refresh();
    const superKey = trackSuperKey();
    const onKey = (e: KeyboardEvent) => {
      if (!recordingRef.current) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        void stopRecording().then(refresh);
        return;
      }
      if ((e.key === 'Backspace' || e.key === 'Delete') && !commandHeld(e, superKey) && !e.ctrlKey && !e.altKey) {
        void apply(defaultText.current);
        return;
      }
      const raw = hotkeyFromKeyEvent(e, superKey);
      if (raw) void apply(raw);
    };
    window.addEventListener('keydown', onKey, true);
    const end = () => {
      if (recordingRef.current) void stopRecording().then(refresh);
    };
    endRecording = end;
    return () => {
      if (endRecording === end) endRecording = null;
      window.removeEventListener('keydown', onKey, true);
      superKey.stop();
      recordingRef.current = false;
      void native.pauseHotkey(false).catch(() => null);
    };
  }, []);

  const errors = [error, shown && !shown.registered ? 'desktop.ui.shortcut.unavailable' : null].filter(
    (e, i, all): e is string => !!e && all.indexOf(e) === i,
  );
  return (
    <div
      class={`${themeClass} fixed inset-0 z-[110] flex flex-col bg-white text-gray-900 dark:bg-dark-900 dark:text-gray-100`}
      data-testid="shortcut-screen"
      data-covering=""
    >
      <ScreenHeader title={t('desktop.ui.shortcut.title')} back={t('common.back')} onBack={onClose} />
      <div class="min-h-0 flex-1 overflow-y-auto p-4">
        <SettingsSection title={t('desktop.ui.shortcut.section')}>
          <SettingsRow
            label={t('desktop.ui.shortcut.label')}
            tone={errors.length ? 'warn' : 'neutral'}
            hint={recording ? t('desktop.ui.shortcut.recording', DEFAULT_LABEL) : t('desktop.ui.shortcut.hint')}
            control={
              <button
                type="button"
                data-testid="shortcut-record"
                aria-pressed={recording}
                class={`inline-flex min-w-[5.5rem] items-center justify-center gap-1.5 rounded-lg border px-3 py-1.5 font-mono text-sm ${
                  recording
                    ? 'border-accent-500 bg-accent-50 text-accent-700 dark:bg-accent-500/15 dark:text-accent-300'
                    : 'border-gray-200 bg-gray-50 hover:bg-gray-100 dark:border-dark-600 dark:bg-dark-800 dark:hover:bg-dark-700'
                }`}
                onClick={() => (recording ? void stopRecording().then(refresh) : startRecording())}
              >
                <Keyboard size={14} aria-hidden="true" />
                <span data-testid="shortcut-label">{recording ? '…' : (shown?.label ?? '')}</span>
              </button>
            }
          >
            {errors.map((e) => (
              <p
                key={e}
                role="alert"
                class="mt-1.5 text-xs text-amber-700 dark:text-amber-300"
                data-testid="shortcut-error"
              >
                {t(e)}
              </p>
            ))}
          </SettingsRow>
          {shown && !shown.isDefault && !recording && (
            <SettingsRow
              label={t('desktop.ui.shortcut.backTo', DEFAULT_LABEL)}
              control={
                <button
                  type="button"
                  data-testid="shortcut-reset"
                  class="rounded-lg px-3 py-1.5 text-sm font-medium text-accent-600 hover:bg-accent-50 dark:text-accent-300 dark:hover:bg-dark-700"
                  onClick={() => void apply(shown.defaultText)}
                >
                  {t('desktop.ui.shortcut.reset')}
                </button>
              }
            />
          )}
        </SettingsSection>
      </div>
    </div>
  );
}

export async function showShortcutScreen(): Promise<void> {
  const container = shortcutContainer;
  if (!container) return;
  const close = () => render(null, container);
  render(<ShortcutScreen themeClass={currentThemeClass()} onClose={close} />, container);
}
