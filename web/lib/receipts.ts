import { DEFAULT_WEB_BASE_URL } from './serviceAddress'

/** The open-file dialog's options on both ways to a receipt. */
export const RECEIPT_FILE_FILTER = {
  multiple: false as const,
  filters: [{ name: 'Documents', extensions: ['pdf', 'jpg', 'jpeg', 'png', 'gif', 'webp'] }],
}

export const RECEIPT_CONTENT_TYPES: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
}

/** The part of the path after its last "/", or "receipt" when nothing follows it. */
export function receiptFileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1) || 'receipt'
}

/**
 * By the extension in lower case: the text after the last "." (the whole name when there is
 * none); a name that ends with "." counts as a PDF.
 */
export function receiptContentType(fileName: string): string {
  const extension = fileName.slice(fileName.lastIndexOf('.') + 1).toLowerCase() || 'pdf'
  return Object.hasOwn(RECEIPT_CONTENT_TYPES, extension) ? RECEIPT_CONTENT_TYPES[extension] : 'application/octet-stream'
}

interface WithReceipt {
  receipt_path?: string | null
}

export function hasReceipt(expense: WithReceipt): boolean {
  return typeof expense.receipt_path === 'string' && expense.receipt_path !== ''
}

/**
 * Where the browser finds the stored file: always the built-in service's web address, whatever
 * the stored base address says, with the path as the service gave it.
 */
export function receiptUrl(expense: WithReceipt): string | null {
  return hasReceipt(expense) ? `${DEFAULT_WEB_BASE_URL}/storage/${expense.receipt_path}` : null
}
