/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// Which chunk a dependency belongs to: the component library (framework, dialog
// and form primitives, icons) and the terminal widget each load as their own
// file. Vite lists the app script, then the two module preloads in this order,
// then the style sheet, which is the order the entry page must have.
function chunkFor(id: string): string | undefined {
  if (!id.includes('/node_modules/')) return undefined
  if (/\/node_modules\/@xterm\//.test(id)) return 'xterm'
  // vue, reka-ui (with its floating-ui, vueuse, ... helpers) and lucide icons
  return 'ui-vendor'
}

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [vue(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Inlined assets would bypass the page-file table's images.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        manualChunks: chunkFor,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
})
