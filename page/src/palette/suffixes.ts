// Public suffixes for telling a site's registrable domain, built from the
// Public Suffix List when the page is built (scripts/public-suffixes.mjs):
// for each top-level domain the second-level labels that are public
// suffixes under it (ASCII host names only), the wildcard top-level domains
// and their exceptions, and the hosting services whose every customer is a
// site of its own.
export { HOSTING_SUFFIXES, SECOND_LEVEL_SUFFIXES, WILDCARD_EXCEPTIONS, WILDCARD_TLDS } from 'virtual:public-suffixes';
