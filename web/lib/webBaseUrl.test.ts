import { describe, expect, it } from 'vitest'
import { DEFAULT_API_URL, DEFAULT_WEB_BASE_URL, SERVICE_HOST_NAME } from './serviceAddress'
import { webBaseUrl, webBaseUrlWithoutFirstApi } from './webBaseUrl'

describe('the web address of an API address', () => {
  it.each([
    ['https://tidvara.se/api', 'https://tidvara.se', 'https://tidvara.se'],
    ['http://127.0.0.1:8787/api', 'http://127.0.0.1:8787', 'http://127.0.0.1:8787'],
    ['https://tidvara.se', 'https://tidvara.se', 'https://tidvara.se'],
    ['https://tidvara.se/api/', 'https://tidvara.se/api/', 'https://tidvara.se/'],
    // The host's own "api" is not part of the path.
    ['https://api.tidvara.se/api', 'https://api.tidvara.se', 'https://api.tidvara.se'],
    ['https://tidvara.se/apis/v2/api', 'https://tidvara.se/apis/v2', 'https://tidvara.ses/v2/api'],
  ])('%s', (apiUrl, trailingRemoved, firstRemoved) => {
    expect(webBaseUrl(apiUrl)).toBe(trailingRemoved)
    expect(webBaseUrlWithoutFirstApi(apiUrl)).toBe(firstRemoved)
  })
})

describe('the built-in service address', () => {
  it('gives the web site and the host name of the one base address', () => {
    expect(DEFAULT_API_URL).toBe('https://tidvara.se/api')
    expect(DEFAULT_WEB_BASE_URL).toBe('https://tidvara.se')
    expect(SERVICE_HOST_NAME).toBe('tidvara.se')
  })
})
