// Builds the page's registrable-domain tables from the Public Suffix List
// that the pinned `psl` package carries, when the page is built.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

export const VIRTUAL_ID = 'virtual:public-suffixes';

const LABEL = /^[a-z0-9-]+$/;

// Private suffixes taken: public hosting services (static-site, application,
// cloud-storage, blog and dynamic-DNS hosts) under which every customer's site
// is a registrable domain of its own. One the list no longer has is dropped.
export const HOSTING = [
  'github.io',
  'gitlab.io',
  'netlify.app',
  'vercel.app',
  'vercel.dev',
  'pages.dev',
  'workers.dev',
  'r2.dev',
  'herokuapp.com',
  'appspot.com',
  'web.app',
  'firebaseapp.com',
  'blogspot.com',
  'blogspot.de',
  'blogspot.fr',
  'blogspot.jp',
  'azurewebsites.net',
  'azurestaticapps.net',
  'azure-mobile.net',
  'cloudfront.net',
  'cloudapp.net',
  'fastlylb.net',
  'elasticbeanstalk.com',
  'ondigitalocean.app',
  'edgecompute.app',
  'onrender.com',
  'fly.dev',
  'glitch.me',
  'repl.co',
  'now.sh',
  'bitbucket.io',
  'readthedocs.io',
  'pythonanywhere.com',
  'pantheonsite.io',
  'myshopify.com',
  'wixsite.com',
  'carrd.co',
  'framer.app',
  'framer.website',
  'translate.goog',
  'deno.dev',
  'ngrok.io',
  'duckdns.org',
  'ddns.net',
  'no-ip.biz',
  'dyndns.org',
  'dyndns.info',
  'dnsalias.net',
  'dynv6.net',
  'freeddns.org',
  'noip.me',
  'hopto.org',
  'zapto.org',
  'sytes.net',
  'myftp.org',
  's3.amazonaws.com',
  'blogspot.co.uk',
  's3-website.eu-central-1.amazonaws.com',
];

/** The list's rules, in its order: the ICANN section first, then the private one. */
export function readRules() {
  // The package's entry sits in dist/; its data beside it.
  const entry = createRequire(import.meta.url).resolve('psl');
  const text = readFileSync(join(dirname(dirname(entry)), 'data', 'rules.js'), 'utf8');
  const body = text.slice(text.indexOf('['), text.lastIndexOf(']') + 1);
  return JSON.parse(body);
}

/**
 * Splits the rules into the two sections. The package keeps the list's order
 * without its section marks: the ICANN section ends with its last top-level
 * domain (a rule of one label); no private rule is a top-level domain.
 */
export function sections(rules) {
  let last = -1;
  rules.forEach((rule, i) => {
    if (!rule.includes('.')) last = i;
  });
  if (last < 0) throw new Error('the suffix list holds no top-level domain');
  return { icann: rules.slice(0, last + 1), private: rules.slice(last + 1) };
}

/**
 * The tables: for every top-level domain the second-level labels that are
 * public suffixes under it (ICANN rules of two ASCII labels), the wildcard
 * top-level domains with their exceptions, and those of `hosting` that the
 * private section lists.
 */
export function suffixTables(rules, hosting) {
  const { icann, private: privateRules } = sections(rules);
  const byTld = new Map();
  const wildcards = [];
  const exceptions = [];
  for (const rule of icann) {
    const labels = rule.split('.');
    if (labels.length !== 2) continue;
    const [label, tld] = labels;
    if (!LABEL.test(tld)) continue;
    if (label === '*') wildcards.push(tld);
    else if (label.startsWith('!')) {
      if (LABEL.test(label.slice(1))) exceptions.push(rule.slice(1));
    } else if (LABEL.test(label)) {
      if (!byTld.has(tld)) byTld.set(tld, []);
      byTld.get(tld).push(label);
    }
  }
  const listed = new Set(privateRules);
  return {
    secondLevel: [...byTld].map(([tld, labels]) => `${tld}:${labels.join(',')};`).join(''),
    wildcardTlds: wildcards,
    wildcardExceptions: exceptions.filter((e) => wildcards.includes(e.split('.')[1])),
    hosting: hosting.filter((h) => listed.has(h)),
  };
}

export function moduleText(tables) {
  return [
    `export const SECOND_LEVEL_SUFFIXES = ${JSON.stringify(tables.secondLevel)};`,
    `export const WILDCARD_TLDS = ${JSON.stringify(tables.wildcardTlds)};`,
    `export const WILDCARD_EXCEPTIONS = ${JSON.stringify(tables.wildcardExceptions)};`,
    `export const HOSTING_SUFFIXES = ${JSON.stringify(tables.hosting)};`,
  ].join('\n');
}

/** Serves the tables to the page as `virtual:public-suffixes`. */
export function publicSuffixes(hosting = HOSTING) {
  let text = null;
  return {
    name: 'public-suffixes',
    resolveId: (id) => (id === VIRTUAL_ID ? `\0${VIRTUAL_ID}` : null),
    load(id) {
      if (id !== `\0${VIRTUAL_ID}`) return null;
      text ??= moduleText(suffixTables(readRules(), hosting));
      return text;
    },
  };
}
