/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

const root = fileURLToPath(new URL('.', import.meta.url))

// The native build hands its base address over, so the page, the allow-list and the web links
// share one value. Tests and a plain page build use the product's own address.
const PRODUCT_API_URL = 'https://tidvara.se/api'

function apiUrl(mode: string): string {
  const url = mode === 'test' ? PRODUCT_API_URL : process.env.TIDVARA_API_URL || PRODUCT_API_URL
  if (!URL.canParse(url) || !new URL(url).hostname) throw new Error(`TIDVARA_API_URL has no host: ${url}`)
  return url
}

// The shell serves a fixed set of embedded files: one document, one script, one style sheet.
export default defineConfig(({ mode }) => ({
  root,
  base: '/',
  publicDir: false,
  plugins: [vue(), tailwindcss()],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __TIDVARA_API_URL__: JSON.stringify(apiUrl(mode)),
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: () => true,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    // The look's test reads the compiled style sheet and Tailwind's own scale.
    css: { include: [/styles\/main\.css/, /tailwindcss\/theme\.css/] },
  },
}))
