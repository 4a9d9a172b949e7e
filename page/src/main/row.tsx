import { Check, Copy, GripVertical, Pencil, Pin, Share2, Trash2 } from 'lucide-preact';
import { memo } from 'preact/compat';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { waitForClockCheck } from '../codes/clock';
import { codeFrame, colorForText, currentCode, isSteam, type CodeFrame } from '../codes/secrets';
import { translator } from '../i18n';
import { toast } from '../ui/feedback';
import { normalizeViewMode, type AccountRecord } from './records';
import { CodeTicker, codeFace, InSight, URGENT_SECONDS, useAccountCode, useClockChecking } from './ticker';

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function accountLabel(account: { issuer?: unknown; name?: unknown }): string {
  const issuer = text(account.issuer);
  const name = text(account.name);
  if (issuer) return name === '' || name.toLowerCase() === issuer.toLowerCase() ? issuer : `${issuer}: ${name}`;
  return name;
}

export function contrastTextColor(colour: string): '#000000' | '#ffffff' {
  const hex = String(colour).replace('#', '');
  if (hex.length !== 6 || !/^[0-9a-fA-F]{6}$/.test(hex)) return '#ffffff';
  const lin = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * lin(0) + 0.7152 * lin(2) + 0.0722 * lin(4);
  return luminance > 0.28 ? '#000000' : '#ffffff';
}

/** The code as shown: groups of three from the left, Steam codes as they are. */
export function displayCode(code: string, steam: boolean): string {
  if (steam) return code;
  return code.match(/.{1,3}/g)?.join(' ') ?? code;
}

export function avatarLetter(account: { issuer?: unknown; name?: unknown }): string {
  const source = text(account.issuer) || text(account.name) || '?';
  const first = [...source][0] ?? '?';
  return first.trim().toUpperCase() || '?';
}

export function avatarColour(account: AccountRecord): string {
  return account.color || colorForText(`${account.issuer}:${account.name}:${account.id}`);
}

interface RingFace {
  period: number;
  remaining: number;
  offset: number;
  arcClass: string;
  numberClass: string;
}

function ringFace(remaining: number, period: number, size: number): RingFace {
  const p = Number.isFinite(period) && period > 0 ? period : 30;
  const r = Number.isFinite(remaining) ? remaining : p;
  const circumference = 2 * Math.PI * (size / 2 - 4);
  const fraction = Math.max(0, Math.min(1, r / p));
  const urgent = r <= 5;
  return {
    period: p,
    remaining: r,
    offset: circumference * (1 - fraction),
    arcClass: urgent ? 'stroke-red-500' : 'stroke-accent-500',
    numberClass: `ltr-isolate absolute inset-0 flex items-center justify-center font-medium tabular-nums ${size < 32 ? 'text-[10px]' : 'text-xs'} ${
      urgent ? 'text-red-500' : 'text-gray-500 dark:text-gray-400'
    }`,
  };
}

export function CountdownRing({
  remaining,
  period,
  size = 40,
  rootRef,
}: {
  remaining: number;
  period: number;
  size?: number;
  rootRef?: { current: HTMLDivElement | null };
}) {
  const face = ringFace(remaining, period, size);
  const radius = size / 2 - 4;
  return (
    <div
      ref={rootRef}
      class="relative shrink-0"
      style={{ width: `${size}px`, height: `${size}px` }}
      data-testid="countdown-ring"
      data-remaining={face.remaining}
      data-period={face.period}
    >
      <svg width={size} height={size} class="-rotate-90" aria-hidden="true">
        <circle
          cx={size / 2}
          cy={size / 2}
          r={radius}
          fill="none"
          stroke-width="2"
          class="stroke-gray-200 dark:stroke-dark-600"
        />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={radius}
          fill="none"
          stroke-width="2"
          stroke-linecap="round"
          class={face.arcClass}
          stroke-dasharray={2 * Math.PI * radius}
          stroke-dashoffset={face.offset}
          data-testid="ring-arc"
        />
      </svg>
      <span dir="ltr" class={face.numberClass}>
        {face.remaining}
      </span>
    </div>
  );
}

// Writes a new second into a drawn ring, touching only what changed.
function repaintRing(root: HTMLDivElement, remaining: number, period: number, size: number): void {
  const face = ringFace(remaining, period, size);
  const set = (el: Element | null, name: string, value: string) => {
    if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
  };
  set(root, 'data-remaining', String(face.remaining));
  set(root, 'data-period', String(face.period));
  const arc = root.querySelector('[data-testid="ring-arc"]');
  set(arc, 'stroke-dashoffset', String(face.offset));
  set(arc, 'class', face.arcClass);
  const number = root.querySelector('span');
  set(number, 'class', face.numberClass);
  // A new text node each second, not new data in the old one: in this engine
  // changing a text node's data keeps the display clock ticking for a while
  // afterwards (twenty wake-ups of both processes each second), a new node
  // does not. The one page-wide observer of added nodes skips the rings.
  const digits = String(face.remaining);
  if (number && number.textContent !== digits) number.textContent = digits;
}

/**
 * The ring of an account, on the ticker by itself: each second writes the
 * new arc and number straight into the drawn ring, with no render at all.
 * The arc moves once a second, with the number: any glide between seconds
 * would paint frames all second long, which on a machine without a GPU
 * costs more than the whole second's update.
 */
function AccountRing({ account, live, size }: { account: AccountRecord; live: boolean; size: number }) {
  const root = useRef<HTMLDivElement>(null);
  const frame = useRef<CodeFrame<AccountRecord> | null>(null);
  // A render draws the current second; the ticker writes the later ones.
  const current = codeFrame(account, frame.current?.account === account ? frame.current : null);
  frame.current = current;
  useEffect(() => {
    if (!live) return;
    const update = () => {
      const next = codeFrame(account, frame.current);
      if (next === frame.current) return;
      frame.current = next;
      if (next.totp && root.current) repaintRing(root.current, next.totp.remaining, next.totp.period, size);
    };
    // Back in sight, a ring catches up at once.
    update();
    return CodeTicker.subscribe(update);
  }, [account, live, size]);
  if (!current.totp) return null;
  return <CountdownRing remaining={current.totp.remaining} period={current.totp.period} size={size} rootRef={root} />;
}

export function AccountAvatar({ account, size }: { account: AccountRecord; size: number }) {
  const colour = avatarColour(account);
  return (
    <span
      class="inline-flex shrink-0 items-center justify-center rounded-full font-semibold select-none"
      style={{
        width: `${size}px`,
        height: `${size}px`,
        background: colour,
        color: contrastTextColor(colour),
        fontSize: `${Math.round(size * 0.5)}px`,
      }}
      aria-hidden="true"
      data-testid="avatar"
    >
      {avatarLetter(account)}
    </span>
  );
}

export function OverflowLabel({ label, className = '' }: { label: string; className?: string }) {
  const el = useRef<HTMLSpanElement>(null);
  const [tip, setTip] = useState<{ top: number; above: boolean } | null>(null);
  return (
    <>
      <span
        ref={el}
        class={`block min-w-0 truncate ${className}`}
        onPointerEnter={() => {
          const node = el.current;
          if (!node || node.scrollWidth <= node.clientWidth) return;
          const rect = node.getBoundingClientRect();
          const above = rect.top > 56;
          setTip({ top: above ? rect.top - 6 : rect.bottom + 6, above });
        }}
        onPointerLeave={() => setTip(null)}
      >
        {label}
      </span>
      {tip && (
        <span
          role="tooltip"
          class="pointer-events-none fixed inset-x-2 z-[80] rounded-lg bg-gray-900 px-2.5 py-1.5 text-xs break-words text-white shadow-lg dark:bg-gray-100 dark:text-gray-900"
          style={{ top: `${tip.top}px`, transform: tip.above ? 'translateY(-100%)' : undefined }}
        >
          {label}
        </span>
      )}
    </>
  );
}

export interface AccountRowProps {
  account: AccountRecord;
  language: string;
  viewMode?: string;
  showAvatar?: boolean;
  onDelete?: (id: string) => void;
  onEdit?: (account: AccountRecord) => void;
  onShare?: (account: AccountRecord) => void;
  onMenu?: (account: AccountRecord, x: number, y: number, copy: () => void) => void;
  draggable?: boolean;
  onDragStart?: (event: DragEvent, id: string) => void;
  onDragOver?: (event: DragEvent, id: string) => void;
  onDrop?: (event: DragEvent, id: string) => void;
  onDragLeave?: (id: string) => void;
  onDragEnd?: () => void;
  isDragOver?: boolean;
  currentDomain?: string | null;
  isSuggested?: boolean;
  showGroup?: boolean;
  selecting?: boolean;
  selected?: boolean;
  onToggleSelect?: (id: string) => void;
  /** Records a copy for the current site; given by the owner when it keeps such memory. */
  onCopied?: (account: AccountRecord, domain: string) => void;
}

const COPIED_MS = 2000;

// Rows out of sight skip layout and paint; the size keeps the scroll bar right.
const ROW_SIGHT = {
  normal: { contentVisibility: 'auto', containIntrinsicSize: 'auto 76px' },
  compact: { contentVisibility: 'auto', containIntrinsicSize: 'auto 47px' },
  hidden: { contentVisibility: 'auto', containIntrinsicSize: 'auto 47px' },
} as const;

/** The copy action of a row: waits for the clock check, then copies a fresh code. */
export async function copyAccountCode(account: AccountRecord): Promise<string | null> {
  await waitForClockCheck();
  const result = currentCode(account);
  if (!result) return null;
  await navigator.clipboard.writeText(result.code);
  return result.code;
}

const ACTION_BUTTON =
  'inline-flex h-7 w-7 items-center justify-center rounded-md text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-700 focus-visible:outline-2 focus-visible:outline-accent-500 dark:hover:bg-dark-700 dark:hover:text-gray-200';

/**
 * The code of a row. It alone redraws in the urgent seconds (orange, and the
 * pulse that beats with the ticker, dimmed every other second), so that the
 * row around it redraws only for a new code.
 */
function LiveCode({
  account,
  live,
  steam,
  normal,
}: {
  account: AccountRecord;
  live: boolean;
  steam: boolean;
  normal: boolean;
}) {
  const result = useAccountCode(account, live, true);
  const urgent = !!result && result.remaining <= URGENT_SECONDS;
  // No frames are painted between the seconds.
  const dimmed = urgent && result !== null && result.remaining % 2 === 1;
  return (
    <span
      data-testid="account-code"
      data-code={result?.code}
      dir="ltr"
      class={`ltr-isolate font-mono tabular-nums ${normal ? 'text-[1.625rem] leading-tight font-semibold tracking-wide' : 'text-base font-semibold'} ${
        urgent ? `text-orange-500 ${dimmed ? 'motion-safe:opacity-50' : ''}` : 'text-gray-900 dark:text-gray-50'
      }`}
    >
      {result ? displayCode(result.code, steam) : ''}
    </span>
  );
}

function AccountRowView(props: AccountRowProps) {
  const { account, language, showAvatar = false, isSuggested, showGroup, selecting, selected } = props;
  const t = translator(language);
  const view = normalizeViewMode(props.viewMode);
  const rowRef = useRef<HTMLDivElement>(null);
  const inView = useContext(InSight);
  const result = useAccountCode(account, inView, codeFace);
  const checking = useClockChecking();
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const steam = isSteam(account);
  const label = accountLabel(account);
  const group = text(account.group);
  const draggable = !!props.draggable && view !== 'compact' && !selecting;

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const copy = async () => {
    if (!result) return;
    let code: string | null;
    try {
      code = await copyAccountCode(account);
    } catch (error) {
      console.error('Could not copy the code to the clipboard', error);
      toast('error', t('accounts.copyFailed'));
      return;
    }
    if (code === null) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    if (props.currentDomain) props.onCopied?.(account, props.currentDomain);
  };

  const openMenu = (x: number, y: number) => props.onMenu?.(account, x, y, () => void copy());
  const onContextMenu = (e: MouseEvent) => {
    if (selecting || !props.onMenu) return;
    e.preventDefault();
    openMenu(e.clientX, e.clientY);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (selecting || !props.onMenu) return;
    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
      openMenu(rect.left + 8, rect.bottom);
    }
  };

  const sizes = view === 'normal' ? { avatar: 20, ring: 40 } : { avatar: 18, ring: 26 };
  const mark = copied ? (
    <span
      class="anim-check inline-flex items-center gap-1 text-xs font-medium text-emerald-600 dark:text-emerald-400"
      data-testid="copied"
    >
      <Check size={14} aria-hidden="true" />
      {t('accounts.copied')}
    </span>
  ) : (
    <Copy
      size={14}
      class="text-gray-400 opacity-0 transition-opacity group-hover/copy:opacity-100"
      aria-hidden="true"
    />
  );
  const codeView = checking ? (
    <span role="status" class="text-sm text-gray-500 dark:text-gray-400" data-testid="checking-time">
      {t('accounts.checkingTime')}
    </span>
  ) : (
    <LiveCode account={account} live={inView} steam={steam} normal={view === 'normal'} />
  );

  const chips = (
    <>
      {account.pinned === true && (
        <span title={t('menu.pinned')} class="inline-flex shrink-0 text-accent-500">
          <Pin size={12} class="rotate-45" aria-label={t('menu.pinned')} />
        </span>
      )}
      {isSuggested && (
        <span class="shrink-0 rounded-full bg-accent-50 px-1.5 py-px text-[10px] font-semibold text-accent-700 dark:bg-accent-500/15 dark:text-accent-300">
          {t('accounts.suggested')}
        </span>
      )}
      {showGroup && group && (
        <span
          class={`min-w-0 shrink rounded-full bg-gray-100 px-1.5 py-px text-[10px] font-medium text-gray-600 dark:bg-dark-700 dark:text-gray-300 ${
            view === 'normal' ? 'max-w-[110px]' : 'max-w-[70px]'
          }`}
          data-testid="group-chip"
        >
          <OverflowLabel label={group} />
        </span>
      )}
    </>
  );

  const labelLine = (
    <div class="flex min-w-0 items-center gap-1.5">
      {showAvatar && <AccountAvatar account={account} size={sizes.avatar} />}
      <OverflowLabel label={label} className="text-sm font-medium text-gray-700 dark:text-gray-200" />
      {chips}
    </div>
  );

  const buttons = (always: boolean) => (
    <div
      class={`flex shrink-0 items-center ${
        always ? '' : 'opacity-0 transition-opacity group-hover/row:opacity-100 group-focus-within/row:opacity-100'
      }`}
    >
      {result && !steam && props.onShare && (
        <button
          type="button"
          class={ACTION_BUTTON}
          title={t('share.title')}
          aria-label={t('share.title')}
          onClick={() => props.onShare!(account)}
        >
          <Share2 size={14} />
        </button>
      )}
      {props.onEdit && (
        <button
          type="button"
          class={ACTION_BUTTON}
          title={t('edit.title')}
          aria-label={t('edit.title')}
          onClick={() => props.onEdit!(account)}
        >
          <Pencil size={14} />
        </button>
      )}
      {props.onDelete && (
        <button
          type="button"
          class={`${ACTION_BUTTON} hover:text-red-600 dark:hover:text-red-400`}
          title={t('accounts.deleteAccount')}
          aria-label={t('accounts.deleteAccount')}
          onClick={() => props.onDelete!(account.id)}
        >
          <Trash2 size={14} />
        </button>
      )}
    </div>
  );

  const copyArea = (content: preact.ComponentChildren, extra = '') => (
    <button
      type="button"
      data-row-action=""
      class={`group/copy flex min-w-0 items-center gap-2 rounded-md text-start outline-none focus-visible:ring-2 focus-visible:ring-accent-500 ${extra}`}
      title={t('accounts.clickToCopy')}
      onClick={() => void copy()}
    >
      {content}
    </button>
  );

  let body;
  if (!result) {
    body = (
      <div class="flex min-w-0 flex-1 items-center gap-2">
        <div class="min-w-0 flex-1">
          {labelLine}
          <p class="mt-1 text-sm font-medium text-red-600 dark:text-red-400" data-testid="invalid-secret">
            {t('accounts.invalidSecret')}
          </p>
        </div>
        {buttons(true)}
      </div>
    );
  } else if (view === 'normal') {
    body = (
      <>
        <div class="min-w-0 flex-1">
          <div class="flex min-w-0 items-center gap-2">
            <div class="min-w-0 flex-1">{labelLine}</div>
            {buttons(false)}
          </div>
          {copyArea(
            <>
              {codeView}
              {mark}
            </>,
            'mt-0.5',
          )}
        </div>
        <AccountRing account={account} live={inView} size={sizes.ring} />
      </>
    );
  } else {
    body = (
      <>
        {copyArea(
          <>
            {labelLine}
            {view === 'hidden' && mark}
          </>,
          'flex-1',
        )}
        {view === 'compact' && (
          <span class="flex shrink-0 items-center gap-1.5">
            {mark}
            {codeView}
          </span>
        )}
        {buttons(false)}
        <AccountRing account={account} live={inView} size={sizes.ring} />
      </>
    );
  }

  return (
    <div
      ref={rowRef}
      class={`group/row relative flex items-center gap-3 border-b border-gray-100 bg-white px-4 transition-colors hover:bg-gray-50 dark:border-dark-700/60 dark:bg-dark-900 dark:hover:bg-dark-800 ${
        view === 'normal' ? 'py-3' : 'py-2'
      }`}
      data-testid="account-row"
      data-account-id={account.id}
      style={ROW_SIGHT[view]}
      draggable={draggable}
      onContextMenu={onContextMenu}
      onKeyDown={onKeyDown}
      onDragStart={draggable ? (e) => props.onDragStart?.(e, account.id) : undefined}
      onDragOver={
        draggable || props.onDragOver
          ? (e) => {
              e.preventDefault();
              props.onDragOver?.(e, account.id);
            }
          : undefined
      }
      onDrop={
        props.onDrop
          ? (e) => {
              e.preventDefault();
              props.onDrop?.(e, account.id);
            }
          : undefined
      }
      onDragLeave={(e) => {
        const to = e.relatedTarget as Node | null;
        if (to && rowRef.current?.contains(to)) return;
        props.onDragLeave?.(account.id);
      }}
      onDragEnd={() => props.onDragEnd?.()}
    >
      {props.isDragOver && <span class="absolute inset-x-0 top-0 h-0.5 bg-accent-500" aria-hidden="true" />}
      {draggable && (
        <GripVertical
          size={14}
          class="absolute start-0.5 text-gray-300 opacity-0 group-hover/row:opacity-100 dark:text-dark-500"
          aria-hidden="true"
        />
      )}
      {body}
      {selecting && (
        <>
          <button
            type="button"
            role="checkbox"
            aria-checked={!!selected}
            aria-label={label}
            class="absolute inset-0 z-10 cursor-pointer"
            onClick={() => props.onToggleSelect?.(account.id)}
          />
          <span
            class={`pointer-events-none absolute end-4 z-20 inline-flex h-[22px] w-[22px] items-center justify-center rounded-full border-2 ${
              selected
                ? 'border-accent-500 bg-accent-500 text-white'
                : 'border-gray-300 bg-white dark:border-dark-500 dark:bg-dark-800'
            }`}
          >
            {selected && <Check size={14} />}
          </span>
        </>
      )}
    </div>
  );
}

export const AccountRow = memo(AccountRowView);
