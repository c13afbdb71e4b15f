// Two forms on purpose: the timer's link follows the stored address, the other web links the
// built-in one, and the two strip "/api" differently.

/** The web address of an API base address: its trailing "/api" removed, if it has one. */
export function webBaseUrl(apiUrl: string): string {
  return apiUrl.replace(/\/api$/, '')
}

/**
 * The web address of an API base address: the first "/api" of its path removed. The search starts
 * after the host, so a host such as "api.tidvara.se" stays whole.
 */
export function webBaseUrlWithoutFirstApi(apiUrl: string): string {
  const scheme = apiUrl.indexOf('://')
  const path = apiUrl.indexOf('/', scheme < 0 ? 0 : scheme + 3)
  const at = path < 0 ? -1 : apiUrl.indexOf('/api', path)
  return at < 0 ? apiUrl : apiUrl.slice(0, at) + apiUrl.slice(at + 4)
}
