import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { publicSuffixes } from './scripts/public-suffixes.mjs';

// Build settings come from one file; a build may point at another one.
const settingsPath = process.env.VELOTIDE_SETTINGS ?? fileURLToPath(new URL('../settings.json', import.meta.url));
const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));
// Test builds add entries that end-to-end checks import by a fixed path.
const testBuild = process.env.VELOTIDE_TEST_BUILD === 'true';
const probes: Record<string, string> = testBuild
  ? {
      'accounts-probe': fileURLToPath(new URL('./src/test-support/probes/accounts.ts', import.meta.url)),
      'codes-probe': fileURLToPath(new URL('./src/test-support/probes/codes.ts', import.meta.url)),
      'vault-probe': fileURLToPath(new URL('./src/test-support/probes/vault.ts', import.meta.url)),
      'scan-probe': fileURLToPath(new URL('./src/test-support/probes/scan.ts', import.meta.url)),
      'backup-probe': fileURLToPath(new URL('./src/test-support/probes/backup.ts', import.meta.url)),
      'cloud-probe': fileURLToPath(new URL('./src/test-support/probes/cloud.ts', import.meta.url)),
    }
  : {};

// The boot imports these one after another, each once the one before has
// run; named in the page, they are fetched and compiled meanwhile.
const BOOT_IMPORTS = ['/src/native.ts', '/src/shell/shell.ts', '/src/i18n/desktop.ts', '/src/app.tsx'];

function preloadBootImports(): Plugin {
  return {
    name: 'velotide-preload-boot-imports',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const files = new Set<string>();
        // In the boot's order, each after what it imports.
        const add = (file: string) => {
          const chunk = bundle[file];
          if (!chunk || chunk.type !== 'chunk' || chunk.isEntry || files.has(file)) return;
          chunk.imports.forEach(add);
          files.add(file);
        };
        const chunks = Object.values(bundle).flatMap((c) =>
          c.type === 'chunk' && c.facadeModuleId
            ? [{ id: c.facadeModuleId.replaceAll('\\', '/'), file: c.fileName }]
            : [],
        );
        for (const name of BOOT_IMPORTS) chunks.filter((c) => c.id.endsWith(name)).forEach((c) => add(c.file));
        return [...files].map((file) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${file}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [tailwindcss(), publicSuffixes(), preloadBootImports()],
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
