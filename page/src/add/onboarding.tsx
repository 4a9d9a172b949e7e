import {
  ArrowLeftRight,
  Camera,
  ChevronDown,
  ChevronRight,
  CircleHelp,
  Globe,
  Image,
  KeyRound,
  Link,
  Monitor,
  QrCode,
  Smartphone,
  type LucideIcon,
} from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { translator } from '../i18n';
import { buttonClasses } from '../ui/styles';
import { useHostOption } from './host-option';

// The guide shown in place of an empty account list: it asks where the codes
// are now and leads to the way of adding them that fits.

export type PathAction = 'screen' | 'camera' | 'manual' | 'import';
export type Tone = 'green' | 'blue' | 'violet' | 'teal' | 'amber';

export interface OnboardingPath {
  id: string;
  icon: LucideIcon;
  tone: Tone;
  /** Translation keys. */
  label: string;
  sub?: string;
  steps?: string;
  more?: string;
  /** How many steps show before the fold. */
  primary?: number;
  action: PathAction;
  keyInstead?: boolean;
  paste?: boolean;
}

export const ONBOARDING_PATHS: readonly OnboardingPath[] = [
  {
    id: 'new',
    icon: QrCode,
    tone: 'green',
    label: 'onboarding.new.label',
    sub: 'onboarding.new.sub',
    steps: 'onboarding.new.steps',
    more: 'onboarding.new.more',
    primary: 3,
    action: 'screen',
    keyInstead: true,
  },
  {
    id: 'ga',
    icon: Smartphone,
    tone: 'blue',
    label: 'onboarding.ga.label',
    sub: 'onboarding.ga.sub',
    steps: 'onboarding.ga.steps',
    more: 'onboarding.ga.more',
    primary: 4,
    action: 'camera',
  },
  {
    id: 'manual',
    icon: KeyRound,
    tone: 'violet',
    label: 'onboarding.manual.label',
    sub: 'onboarding.manual.sub',
    action: 'manual',
  },
  {
    id: 'move',
    icon: ArrowLeftRight,
    tone: 'teal',
    label: 'onboarding.move.label',
    sub: 'onboarding.move.sub',
    steps: 'onboarding.move.steps',
    more: 'onboarding.move.more',
    primary: 3,
    action: 'import',
    paste: true,
  },
];

export const ASKED_PATH: OnboardingPath = {
  id: 'asked',
  icon: CircleHelp,
  tone: 'blue',
  label: 'onboarding.asked.label',
  steps: 'onboarding.asked.steps',
  primary: 3,
  action: 'screen',
};

export const CARD_STAGGER_MS = 35;

/** The lines of a steps text, empty lines dropped. */
export function stepLines(text: string): string[] {
  return text.split('\n').filter((line) => line.trim() !== '');
}

/** The steps shown at first and those behind the fold. */
export function splitSteps(lines: readonly string[], primary: number | undefined): { first: string[]; rest: string[] } {
  const n = Math.min(primary ?? lines.length, lines.length);
  return { first: lines.slice(0, n), rest: lines.slice(n) };
}

/** The label key of a path's main button. */
export function mainButtonKey(action: PathAction): string {
  if (action === 'camera') return 'addAccount.scanWithCamera';
  if (action === 'import') return 'accounts.importFromBackup';
  return 'addAccount.scanFromScreen';
}

export interface OnboardingActions {
  onScanScreen: () => void;
  onEnterKey: () => void;
  onImport: () => void;
  onPasteLinks: () => void;
  onScanWithCamera: () => void;
  onScanWithImage: () => void;
}

export function runPathAction(action: PathAction, actions: OnboardingActions): void {
  if (action === 'camera') actions.onScanWithCamera();
  else if (action === 'import') actions.onImport();
  else if (action === 'manual') actions.onEnterKey();
  else actions.onScanScreen();
}

export interface OnboardingGuideProps extends OnboardingActions {
  language: string;
  openPath: OnboardingPath | null;
  onOpenPath: (path: OnboardingPath) => void;
  onBack: () => void;
  canScanPage?: boolean;
  /** The cards stand still instead of coming in: the guide is the start's first picture. */
  still?: boolean;
}

const TONES: Record<Tone, string> = {
  green: 'bg-green-100 text-green-700 dark:bg-green-500/15 dark:text-green-300',
  blue: 'bg-blue-100 text-blue-700 dark:bg-blue-500/15 dark:text-blue-300',
  violet: 'bg-violet-100 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300',
  teal: 'bg-teal-100 text-teal-700 dark:bg-teal-500/15 dark:text-teal-300',
  amber: 'bg-amber-100 text-amber-700 dark:bg-amber-500/15 dark:text-amber-300',
};

function Card({
  id,
  icon: Icon,
  tone,
  label,
  sub,
  index,
  still,
  onPick,
}: {
  id: string;
  icon: LucideIcon;
  tone: Tone;
  label: string;
  sub: string;
  index: number;
  still: boolean;
  onPick: () => void;
}) {
  return (
    <li
      class={still ? undefined : 'anim-sheet'}
      style={still ? undefined : { animationDelay: `${index * CARD_STAGGER_MS}ms` }}
    >
      <button
        type="button"
        class="flex w-full items-center gap-3 rounded-xl border border-gray-200 bg-white px-3 py-2.5 text-start transition-colors hover:border-gray-300 hover:bg-gray-50 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent-500 dark:border-dark-700 dark:bg-dark-800 dark:hover:bg-dark-700"
        onClick={onPick}
        data-testid="onboarding-card"
        data-path={id}
      >
        <span
          class={`inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${TONES[tone]}`}
          data-tone={tone}
        >
          <Icon size={18} aria-hidden="true" />
        </span>
        <span class="min-w-0 flex-1">
          <span class="block text-sm font-medium text-gray-900 dark:text-gray-50">{label}</span>
          {sub && <span class="block text-xs text-gray-500 max-[360px]:hidden dark:text-gray-400">{sub}</span>}
        </span>
        <ChevronRight size={16} class="shrink-0 text-gray-400 rtl:rotate-180" aria-hidden="true" />
      </button>
    </li>
  );
}

function Steps({ lines, start }: { lines: string[]; start: number }) {
  return (
    <ol
      start={start}
      class="list-decimal space-y-2 ps-6 text-sm text-gray-700 marker:font-semibold marker:text-gray-400 dark:text-gray-300"
      data-testid="onboarding-steps"
    >
      {lines.map((line, i) => (
        <li key={start + i}>{line}</li>
      ))}
    </ol>
  );
}

function PathView({
  path,
  props,
  unfolded,
  onUnfold,
  region,
}: {
  path: OnboardingPath;
  props: OnboardingGuideProps;
  unfolded: boolean;
  onUnfold: () => void;
  region: { current: HTMLElement | null };
}) {
  const t = translator(props.language);
  const { first, rest } = splitSteps(path.steps ? stepLines(t(path.steps)) : [], path.primary);
  const Main = path.action === 'camera' ? Camera : path.action === 'import' ? null : Monitor;
  return (
    <section
      ref={(el) => void (region.current = el)}
      tabIndex={-1}
      class="flex min-h-full flex-col outline-none"
      aria-label={t(path.label)}
      data-testid="onboarding-path"
      data-path={path.id}
    >
      <div class="flex-1 space-y-4 px-4 pt-4 pb-4">
        <Steps lines={first} start={1} />
        {(path.paste || path.keyInstead) && (
          <div class="flex flex-wrap gap-2">
            {path.paste && (
              <button
                type="button"
                class={buttonClasses.secondary}
                onClick={props.onPasteLinks}
                data-testid="onboarding-paste"
              >
                <Link size={15} aria-hidden="true" />
                {t('import.paste')}
              </button>
            )}
            {path.keyInstead && (
              <button
                type="button"
                class={buttonClasses.secondary}
                onClick={props.onEnterKey}
                data-testid="onboarding-key-instead"
              >
                <KeyRound size={15} aria-hidden="true" />
                {t('onboarding.new.noQr')}
              </button>
            )}
          </div>
        )}
        {rest.length > 0 && path.more && (
          <div>
            <button
              type="button"
              class="flex items-center gap-1 text-sm font-medium text-gray-600 hover:text-gray-900 dark:text-gray-300 dark:hover:text-gray-50"
              aria-expanded={unfolded}
              onClick={onUnfold}
              data-testid="onboarding-more"
            >
              <ChevronDown
                size={15}
                class={`transition-transform ${unfolded ? '' : '-rotate-90 rtl:rotate-90'}`}
                aria-hidden="true"
              />
              {t(path.more)}
            </button>
            {unfolded && (
              <div class="mt-2">
                <Steps lines={rest} start={first.length + 1} />
              </div>
            )}
          </div>
        )}
      </div>
      <div
        class="sticky bottom-0 space-y-2 border-t border-gray-100 bg-white px-4 py-3 dark:border-dark-800 dark:bg-dark-900"
        data-testid="onboarding-path-actions"
      >
        {path.action === 'camera' && (
          <button
            type="button"
            class={`${buttonClasses.secondary} w-full`}
            onClick={props.onScanWithImage}
            data-testid="onboarding-image"
          >
            <Image size={15} aria-hidden="true" />
            {t('onboarding.ga.noCamera')}
          </button>
        )}
        <div class="flex gap-2">
          <button type="button" class={buttonClasses.secondary} onClick={props.onBack} data-testid="onboarding-back">
            {t('common.back')}
          </button>
          <button
            type="button"
            class={`${buttonClasses.primary} flex-1`}
            onClick={() => runPathAction(path.action, props)}
            data-testid="onboarding-main"
          >
            {Main && <Main size={16} aria-hidden="true" />}
            {t(mainButtonKey(path.action))}
          </button>
        </div>
      </div>
    </section>
  );
}

export function OnboardingGuide(props: OnboardingGuideProps) {
  const { language, openPath, canScanPage = true } = props;
  const t = translator(language);
  const host = useHostOption();
  const [unfolded, setUnfolded] = useState<string | null>(null);
  const lastOpened = useRef<string | null>(null);
  const wasOpen = useRef(openPath !== null);
  const list = useRef<HTMLDivElement>(null);
  const region = useRef<HTMLElement | null>(null);
  // Kept for the guide's life: a later change would start the entrance anew.
  const [still] = useState(props.still === true);

  useEffect(() => {
    if (openPath) {
      lastOpened.current = openPath.id;
      region.current?.focus();
    } else {
      setUnfolded(null);
      // Back where the person left: the card (or link) of the closed path.
      if (wasOpen.current && lastOpened.current) {
        list.current?.querySelector<HTMLElement>(`[data-path="${lastOpened.current}"]`)?.focus();
      }
    }
    wasOpen.current = openPath !== null;
  }, [openPath?.id]);

  if (openPath) {
    return (
      <PathView
        path={openPath}
        props={props}
        unfolded={unfolded === openPath.id}
        onUnfold={() => setUnfolded((u) => (u === openPath.id ? null : openPath.id))}
        region={region}
      />
    );
  }

  const pick = (path: OnboardingPath) => (path.steps ? props.onOpenPath(path) : runPathAction(path.action, props));
  const offset = host ? 1 : 0;
  return (
    <div ref={list} class="px-4 pt-5 pb-4" data-testid="onboarding-guide">
      <h2 class="text-center text-lg font-semibold tracking-tight text-gray-900 dark:text-gray-50">
        {t('onboarding.title')}
      </h2>
      {canScanPage && (
        <button
          type="button"
          class={`${buttonClasses.primary} mt-4 w-full`}
          onClick={props.onScanScreen}
          data-testid="onboarding-scan-page"
        >
          <Monitor size={16} aria-hidden="true" />
          {t('onboarding.page.scan')}
        </button>
      )}
      <p class="mt-5 mb-2 text-sm font-medium text-gray-600 dark:text-gray-300">{t('onboarding.question')}</p>
      <ul class="space-y-2" data-testid="onboarding-choices">
        {host && (
          <Card
            id="host"
            icon={Globe}
            tone="amber"
            label={host.label()}
            sub={host.sub()}
            index={0}
            still={still}
            onPick={() => void host.run()}
          />
        )}
        {ONBOARDING_PATHS.map((path, i) => (
          <Card
            key={path.id}
            id={path.id}
            icon={path.icon}
            tone={path.tone}
            label={t(path.label)}
            sub={path.sub ? t(path.sub) : ''}
            index={i + offset}
            still={still}
            onPick={() => pick(path)}
          />
        ))}
      </ul>
      <div class="mt-4 text-center">
        <button
          type="button"
          class={`${buttonClasses.link} text-xs`}
          onClick={() => props.onOpenPath(ASKED_PATH)}
          data-testid="onboarding-asked"
          data-path={ASKED_PATH.id}
        >
          <CircleHelp size={13} aria-hidden="true" />
          {t(ASKED_PATH.label)}
        </button>
      </div>
    </div>
  );
}
