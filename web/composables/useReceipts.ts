import { ref, shallowRef } from 'vue'
import { useI18n } from 'vue-i18n'
import { expensesApi } from '../api/expenses'
import { openFileDialog, readFileBytes } from '../shell'
import { RECEIPT_FILE_FILTER, receiptContentType, receiptFileName } from '../lib/receipts'
import { afterYes, logFailure } from './recordFailures'
import { useLineText, type LineText } from './useAddForm'

/** A receipt picked in the add form, sent once its expense exists. */
export interface PendingReceipt {
  file: File
  name: string
}

/** The picked file read whole, named by its path and typed by its extension. */
export async function buildReceiptFile(path: string): Promise<PendingReceipt> {
  const bytes = await readFileBytes(path)
  const name = receiptFileName(path)
  return { file: new File([bytes as BlobPart], name, { type: receiptContentType(name) }), name }
}

/** The receipts of the expenses view: the add form's pending file and the cards' attach and removal. */
export function useReceipts(reload: () => Promise<void>) {
  const { t } = useI18n()
  const pendingReceipt = shallowRef<PendingReceipt | null>(null)
  const uploadingFor = ref<number | null>(null)
  // A failed upload (an attach from a card, or the receipt sent after a create), shown under the
  // view's header until the next add or attach.
  const uploadError = ref<LineText | null>(null)
  const uploadErrorText = useLineText(uploadError)

  async function pickReceipt(): Promise<void> {
    try {
      const path = await openFileDialog(RECEIPT_FILE_FILTER)
      if (path === null) return
      pendingReceipt.value = await buildReceiptFile(path)
    } catch (failure) {
      logFailure('Failed to select receipt:', failure)
    }
  }

  function clearPendingReceipt(): void {
    pendingReceipt.value = null
  }

  function failUpload(failure: unknown): void {
    logFailure('Failed to upload receipt:', failure)
    uploadError.value = { key: 'expenses.uploadError' }
  }

  /**
   * After a create: a failed upload leaves the expense saved without a receipt, and says so on
   * the same line as a failed attach.
   */
  async function uploadPending(created: { id?: unknown } | null | undefined): Promise<void> {
    const pending = pendingReceipt.value
    if (!pending) return
    try {
      const id = created?.id
      if (typeof id !== 'number') throw new TypeError('the created expense came back without an id')
      await expensesApi.uploadReceipt(id, pending.file)
    } catch (failure) {
      failUpload(failure)
    }
  }

  // The attach starts with the dialog's answer: a cancelled dialog touches neither the failure
  // line nor the upload under way on another card.
  async function attachReceipt(expense: { id: number }): Promise<void> {
    let path: string | null
    try {
      path = await openFileDialog(RECEIPT_FILE_FILTER)
    } catch (failure) {
      failUpload(failure)
      return
    }
    if (path === null) return
    uploadError.value = null
    uploadingFor.value = expense.id
    try {
      const receipt = await buildReceiptFile(path)
      await expensesApi.uploadReceipt(expense.id, receipt.file)
      await reload()
    } catch (failure) {
      failUpload(failure)
    } finally {
      uploadingFor.value = null
    }
  }

  function removeReceipt(expense: { id: number }): Promise<void> {
    return afterYes(
      t('expenses.deleteReceiptConfirm'),
      'Failed to delete receipt:',
      () => expensesApi.deleteReceipt(expense.id),
      reload,
    )
  }

  function clearUploadError(): void {
    uploadError.value = null
  }

  return {
    pendingReceipt,
    uploadingFor,
    uploadErrorText,
    pickReceipt,
    clearPendingReceipt,
    uploadPending,
    attachReceipt,
    removeReceipt,
    clearUploadError,
  }
}
