// Replaced at build time with the base address the native build was configured with.
declare const __TIDVARA_API_URL__: string
