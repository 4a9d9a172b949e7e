// The message format: "{n}" positional arguments and plural blocks
// "{n, plural, one {# item} other {# items}}" chosen by CLDR cardinal rules.

export type PluralForm = 'zero' | 'one' | 'two' | 'few' | 'many' | 'other';

export interface PluralBlock {
  arg: number;
  forms: Partial<Record<PluralForm, string>>;
  start: number;
  end: number;
}

const BLOCK_START = /\{(\d+),\s*plural,/y;
const FORM_START = /\s*(zero|one|two|few|many|other)\s*\{/y;

export function parsePluralBlocks(text: string): PluralBlock[] {
  const blocks: PluralBlock[] = [];
  let i = 0;
  while ((i = text.indexOf('{', i)) !== -1) {
    BLOCK_START.lastIndex = i;
    const head = BLOCK_START.exec(text);
    if (!head) {
      i += 1;
      continue;
    }
    const start = i;
    const forms: PluralBlock['forms'] = {};
    let pos = BLOCK_START.lastIndex;
    for (;;) {
      while (pos < text.length && text[pos] === ' ') pos += 1;
      if (text[pos] === '}') {
        pos += 1;
        break;
      }
      FORM_START.lastIndex = pos;
      const form = FORM_START.exec(text);
      if (!form) throw new Error(`Unreadable plural form at "${text.slice(pos, pos + 20)}"`);
      pos = FORM_START.lastIndex;
      const bodyStart = pos;
      let depth = 1;
      while (depth > 0) {
        if (pos >= text.length) throw new Error('Unbalanced braces in a plural block');
        const c = text[pos];
        if (c === '{') depth += 1;
        else if (c === '}') depth -= 1;
        pos += 1;
      }
      forms[form[1] as PluralForm] = text.slice(bodyStart, pos - 1);
    }
    if (forms.other === undefined) throw new Error('A plural block needs an "other" form');
    blocks.push({ arg: Number(head[1]), forms, start, end: pos });
    i = pos;
  }
  return blocks;
}

const rulesCache = new Map<string, Intl.PluralRules>();

export function pluralCategory(language: string, n: number): PluralForm {
  let rules = rulesCache.get(language);
  if (!rules) {
    const known = Intl.PluralRules.supportedLocalesOf([language]).length > 0;
    rules = new Intl.PluralRules(known ? language : 'en');
    rulesCache.set(language, rules);
  }
  return rules.select(n) as PluralForm;
}

const argText = (v: unknown): string => (v === undefined ? '' : String(v));

export function formatMessage(text: string, language: string, args: readonly unknown[]): string {
  let blocks: PluralBlock[] = [];
  try {
    blocks = parsePluralBlocks(text);
  } catch (err) {
    console.error('Unreadable plural block in a translation:', err);
  }
  let out = text;
  for (let b = blocks.length - 1; b >= 0; b -= 1) {
    const block = blocks[b];
    const value = block.arg < args.length ? args[block.arg] : undefined;
    const num = value === undefined ? NaN : Number(value);
    const category = Number.isFinite(num) ? pluralCategory(language, num) : 'other';
    const chosen = block.forms[category] ?? block.forms.other ?? '';
    out = out.slice(0, block.start) + chosen.replaceAll('#', argText(value)) + out.slice(block.end);
  }
  return out.replace(/\{(\d+)\}/g, (whole, digits: string) => {
    const n = Number(digits);
    return n < args.length ? argText(args[n]) : whole;
  });
}
