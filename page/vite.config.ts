import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { publicSuffixes } from './scripts/public-suffixes.mjs';

// Build settings come from one file; a build may point at another one.
const settingsPath =
  process.env.VELOTIDE_SETTINGS ?? fileURLToPath(new URL('../settings.json', import.meta.url));
const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));
// Test builds add entries that end-to-end checks import by a fixed path.
const testBuild = process.env.VELOTIDE_TEST_BUILD === 'true';
const probes: Record<string, string> = testBuild
  ? {
      'accounts-probe': fileURLToPath(new URL('./src/accounts/probe.ts', import.meta.url)),
      'codes-probe': fileURLToPath(new URL('./src/codes/probe.ts', import.meta.url)),
      'vault-probe': fileURLToPath(new URL('./src/vault/probe.ts', import.meta.url)),
      'scan-probe': fileURLToPath(new URL('./src/scan/probe.ts', import.meta.url)),
      'backup-probe': fileURLToPath(new URL('./src/backup/probe.ts', import.meta.url)),
      'cloud-probe': fileURLToPath(new URL('./src/cloud/probe.ts', import.meta.url)),
    }
  : {};

export default defineConfig({
  base: '/',
  plugins: [tailwindcss(), publicSuffixes()],
  define: {
    __VELOTIDE_SETTINGS__: JSON.stringify(settings),
    // Unit tests run the page as a test build does.
    __VELOTIDE_TEST_BUILD__: JSON.stringify(testBuild || process.env.VITEST === 'true'),
  },
  build: {
    target: 'safari16',
    outDir: 'dist',
    emptyOutDir: true,
    // Preloads are plain <link> tags; no inline helper script.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { window: fileURLToPath(new URL('./window.html', import.meta.url)), ...probes },
      preserveEntrySignatures: testBuild ? 'exports-only' : false,
      output: {
        entryFileNames: (chunk) => (chunk.name in probes ? 'test/[name].js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // CI runs these beside the end-to-end tests on every core; a screen test
    // that takes 2 s alone can pass 5 s there.
    testTimeout: 30_000,
    // The web view keeps automatic copies in IndexedDB; tests get an in-memory one.
    setupFiles: ['fake-indexeddb/auto'],
  },
});
