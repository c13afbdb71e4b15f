/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import vueI18n from '@intlify/unplugin-vue-i18n/vite'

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
export default defineConfig(({ command, mode }) => ({
  root,
  base: '/',
  publicDir: false,
  plugins: [
    vue(),
    tailwindcss(),
    // The built page carries its catalogues compiled ahead, so vue-i18n goes without its message
    // compiler; tests read the catalogues as the texts they are written as.
    ...(command === 'build'
      ? [
          vueI18n({
            include: [`${root}locales/sv.ts`, `${root}locales/en.ts`],
            runtimeOnly: true,
            dropMessageCompiler: true,
            compositionOnly: true,
            // No <i18n-t> or v-t in the views: t() only.
            fullInstall: false,
          }),
        ]
      : []),
  ],
  define: {
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // Every component is a <script setup> one.
    __VUE_OPTIONS_API__: false,
    __TIDVARA_API_URL__: JSON.stringify(apiUrl(mode)),
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: () => true,
    modulePreload: false,
    // Some 5 % smaller than the default minifier after brotli; no source maps are written.
    minify: 'terser',
    terserOptions: { compress: { passes: 2 }, format: { comments: false } },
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
