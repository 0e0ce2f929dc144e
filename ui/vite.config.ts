/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import type { Plugin } from 'vite'
import { contentSecurityPolicy } from './contentSecurityPolicy'

// Which chunk a dependency belongs to: the component library (framework, dialog
// and form primitives, icons) and the terminal widget each load as their own
// file. The entry page lists the app script, the module preloads of both chunks
// and the style sheet; the terminal widget is imported after the first drawing,
// its file already fetched by then.
function chunkFor(id: string): string | undefined {
  // The panel's one entry to the widget: loaded on demand, with the widget.
  if (id.endsWith('/terminal/widget.ts')) return 'xterm'
  if (!id.includes('/node_modules/')) return undefined
  if (/\/node_modules\/@xterm\//.test(id)) return 'xterm'
  // vue, reka-ui (with its floating-ui, vueuse, ... helpers) and lucide icons
  return 'ui-vendor'
}

// Vite preloads only what the entry imports at once; the widget's chunk, imported
// on demand, gets its preload beside the component library's.
function preloadTerminalWidget(): Plugin {
  return {
    name: 'preload-terminal-widget',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find((file) => file.type === 'chunk' && file.name === 'xterm')
        if (!chunk) throw new Error('the terminal-widget chunk is missing from the build')
        const vendorPreload = /<link rel="modulepreload" crossorigin href="[^"]*\/ui-vendor-[^"]*">/
        if (!vendorPreload.test(html)) throw new Error('the component-library preload is missing from the entry page')
        return html.replace(vendorPreload, (link) => `${link}\n    <link rel="modulepreload" crossorigin href="/${chunk.fileName}">`)
      },
    },
  }
}

// The built entry page carries the policy as its first head element, ahead of
// every script and style. The development server (hot reload) goes without it.
function contentSecurityPolicyMeta(): Plugin {
  return {
    name: 'content-security-policy',
    apply: 'build',
    transformIndexHtml: () => [
      {
        tag: 'meta',
        attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy },
        injectTo: 'head-prepend',
      },
    ],
  }
}

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [vue(), tailwindcss(), contentSecurityPolicyMeta(), preloadTerminalWidget()],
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
