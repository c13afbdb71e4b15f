import { withQuery, withoutEmpty, recordPath, type DateRange } from './body'
import { apiConfig, request } from './client'
import type { Project } from './projects'

export const EXPENSE_CATEGORIES = ['travel', 'food', 'equipment', 'software', 'office', 'other'] as const
export type ExpenseCategory = (typeof EXPENSE_CATEGORIES)[number]

export interface Expense {
  id: number
  description: string
  // The service may send the amount as a decimal text.
  amount: number | string
  vat_amount?: number | null
  // A value outside the known set stays as received.
  category?: ExpenseCategory | string | null
  is_billable: boolean
  date: string
  project_id?: number | null
  project?: Project | null
  receipt_path?: string | null
}

export interface ExpenseBody {
  project_id?: number | null
  date: string
  description: string
  amount: number | string
  vat_amount?: number | string | null
  category?: string | null
  is_billable: boolean
}

const PATH = '/expenses'
const OPTIONAL = ['project_id', 'vat_amount', 'category'] as const

export const expensesApi = {
  list: (filter: DateRange) => request<Expense[]>('GET', withQuery(PATH, { from: filter.from, to: filter.to })),
  create: (body: ExpenseBody) => request<Expense>('POST', PATH, withoutEmpty(body, OPTIONAL)),
  update: (id: number, body: ExpenseBody) => request<unknown>('PATCH', recordPath(PATH, id), withoutEmpty(body, OPTIONAL)),
  delete: (id: number) => request<unknown>('DELETE', recordPath(PATH, id)),
  uploadReceipt,
  deleteReceipt: (id: number) => request<unknown>('DELETE', `${recordPath(PATH, id)}/receipt`),
}

/**
 * Always the web view's own request, whatever the base address: the shell's HTTP client is not
 * used for the multipart upload.
 */
async function uploadReceipt(id: number, file: File): Promise<unknown> {
  const form = new FormData()
  form.append('receipt', file, file.name)
  const response = await window.fetch(`${apiConfig.baseUrl}${recordPath(PATH, id)}/receipt`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${apiConfig.token ?? ''}`, Accept: 'application/json' },
    body: form,
  })
  if (!response.ok) throw new Error('Failed to upload receipt')
  return await response.json()
}
