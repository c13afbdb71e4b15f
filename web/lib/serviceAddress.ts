import { webBaseUrlWithoutFirstApi } from './webBaseUrl'

/** The build's one base address of the service's REST interface, set by the native build. */
export const DEFAULT_API_URL: string = __TIDVARA_API_URL__

/** The service's web site: links to its pages, receipts and the About panel's home link. */
export const DEFAULT_WEB_BASE_URL = webBaseUrlWithoutFirstApi(DEFAULT_API_URL)

/** The service's host name, as the About and Help panels show it: "tidvara.se". */
export const SERVICE_HOST_NAME = new URL(DEFAULT_API_URL).hostname
