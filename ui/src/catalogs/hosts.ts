// Where the catalogs' links point. Provider API endpoints sit in the rows
// themselves; these are the sites that several rows share.

/** The gateway's documentation site; catalog rows link to pages below it. */
export const DOCS_SITE = 'https://docs.quorvane.ai';

/** The package registry's website, for a plugin documented by its package page. */
export const PACKAGE_REGISTRY_SITE = 'https://www.npmjs.com';
