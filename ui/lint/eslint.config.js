// ESLint for the front end and the window's bridge script, run from the
// repository's root (`npm run lint` in ui/, ctest `ui.lint`) with `--config
// ui/lint/eslint.config.js`; each block's paths are relative to its basePath.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const uiRoot = new URL('..', import.meta.url).pathname;

// The floors of ui/src (ARCHITECTURE.md, Floors): each folder imports only
// its own floor and the ones below it.
const GROUND = ['bridge', 'catalogs', 'common', 'configForms', 'i18n', 'instanceRecords', 'styles', 'testing', 'settings.json'];
const SCREENS = ['about', 'agents', 'backups', 'config', 'skill-hub', 'skills', 'uninstall'];
const FRAMES = ['dashboard', 'instances', 'shell', 'wizard', 'main.tsx'];
const inSrc = (names) => names.map((name) => `src/${name}`);
const FLOOR_ZONES = [
  {
    target: inSrc(GROUND),
    from: inSrc([...SCREENS, ...FRAMES]),
    message: 'The ground (what every screen and frame shares) imports no screen and no frame.',
  },
  {
    target: inSrc(SCREENS),
    from: inSrc(FRAMES),
    message: 'A screen never imports a frame: the props a frame hands it are types in common/.',
  },
];

export default defineConfig(
  {
    basePath: 'ui',
    ignores: ['dist/**', 'lint/**', 'node_modules/**', 'public/**'],
  },
  {
    basePath: 'ui',
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: {
        project: ['./tsconfig.app.json', './tsconfig.e2e.json', './tsconfig.node.json'],
        tsconfigRootDir: uiRoot,
      },
      globals: { ...globals.browser },
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
    rules: {
      // TypeScript's own check (noUnusedLocals, noUnusedParameters) already fails the build on these.
      '@typescript-eslint/no-unused-vars': 'off',
      // The native bridge rejects with the native side's error text, a string, and every
      // screen, store and fake follows that one shape (`errorText` reads it).
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // Stores, screens and props are closures and plain objects, none of whose
      // methods reads `this`, so handing one on unbound is safe.
      '@typescript-eslint/unbound-method': 'off',
    },
  },
  {
    basePath: 'ui',
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: uiRoot, zones: FLOOR_ZONES }],
      // Type-only imports count: the house drawn from the imports has no circle either.
      'import-x/no-cycle': ['error', { ignoreExternal: true, includeTypes: true }],
      'import-x/no-self-import': 'error',
    },
  },
  {
    basePath: 'ui',
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    basePath: 'ui',
    files: ['e2e/**/*.ts', 'native/**/*.ts', '*.config.ts'],
    languageOptions: {
      globals: { ...globals.node },
    },
  },
  {
    // Tests read back what a page or a store wrote as raw JSON, and their fakes
    // keep the async signatures of what they stand in for.
    basePath: 'ui',
    files: ['src/**/*.test.{ts,tsx}', 'src/testing/**', 'e2e/**', 'native/**'],
    rules: {
      '@typescript-eslint/no-explicit-any': 'off',
      '@typescript-eslint/no-unsafe-argument': 'off',
      '@typescript-eslint/no-unsafe-assignment': 'off',
      '@typescript-eslint/no-unsafe-member-access': 'off',
      '@typescript-eslint/no-unsafe-return': 'off',
      '@typescript-eslint/require-await': 'off',
    },
  },
  {
    // The bridge the window host injects into the page's top frame at document
    // start (platform/src/window/bridge_script.cpp hands it its settings). It
    // runs as a plain script among the page's own, so it names no global of
    // its own, and takes from the page only what it declares here.
    basePath: 'platform/src/window',
    files: ['bridge_script.js'],
    extends: [js.configs.recommended],
    languageOptions: {
      sourceType: 'script',
      globals: { window: 'readonly', console: 'readonly', HTMLAnchorElement: 'readonly' },
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
    rules: {
      'no-implicit-globals': 'error',
      strict: ['error', 'function'],
    },
  },
);
