declare module 'virtual:public-suffixes' {
  /** "tld:label,label;tld:label;…" */
  export const SECOND_LEVEL_SUFFIXES: string;
  export const WILDCARD_TLDS: readonly string[];
  export const WILDCARD_EXCEPTIONS: readonly string[];
  export const HOSTING_SUFFIXES: readonly string[];
}
